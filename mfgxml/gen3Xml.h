// The Gen3 chip library's two manufacturing XML slots, as plain functions
// the chip library calls: a user document to a binary image, and a binary
// image back to the user's document.
#pragma once

#include <cstdio>

#include "quarn/quarnTypes.h"

// Converts `xmlFile` (looked up as named, else among the support files) into
// a manufacturing image written to `output`. `owner` gives the log and may be
// null.
QuarnStatus gen3_xml2bin(QuarnInstance* owner, const char* xmlFile, FILE* output);

// Converts the image read from `input` into `outputXml`, in the vocabulary of
// the user's document `templateXml`. 1 when the image ended at a damaged page
// (the pages before it are written).
QuarnStatus gen3_bin2xml(QuarnInstance* owner, const char* templateXml, const char* outputXml, FILE* input);
