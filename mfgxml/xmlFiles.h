// Finding a manufacturing document's schema: by the name the document gives,
// next to the document, or among the support files.
#pragma once

#include <string>

#include "quarn/quarnStatus.h"

namespace mfgxml {

// True when `name` would name a file outside the support directory.
bool namesAPath(const std::string& name);

// Resolves the schema name a document gives (its noNamespaceSchemaLocation):
// a plain or "."-relative name is taken next to the XML file; a name that
// does not open there is looked up among the support files. 0 and the path,
// or 61 (message printed unless `quiet`).
QuarnStatus resolveSchemaName(const std::string& xmlPath, const std::string& schemaName, bool quiet,
                              std::string& xsdPath);

}  // namespace mfgxml
