// Not built yet: the library answers no slot, so opening it fails at mapping.
#include "quarn/lib.h"

QuarnSymbol ial_sas_query_symbol(const char* /*name*/) { return nullptr; }
