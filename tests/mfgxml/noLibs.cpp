// The engine's tests open no instance: the library core's registry finds no
// built-in interface or chip library here.
#include "quarn/lib.h"

QuarnSymbol ial_com_query_symbol(const char*) { return nullptr; }
QuarnSymbol ial_cli_query_symbol(const char*) { return nullptr; }
QuarnSymbol ial_tcp_query_symbol(const char*) { return nullptr; }
QuarnSymbol ial_sas_query_symbol(const char*) { return nullptr; }
QuarnSymbol hal_tolm_query_symbol(const char*) { return nullptr; }
QuarnSymbol hal_ostrel_query_symbol(const char*) { return nullptr; }
QuarnSymbol hal_vantor_query_symbol(const char*) { return nullptr; }
