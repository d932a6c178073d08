// The registry of interface and chip libraries, and the mapping of their
// slots into an instance's operation tables by symbol name.
#pragma once

#include <cstdint>

#include "quarnTypes.h"

// What a library's lookup function returns: the slot's function, cast to a
// generic function pointer, or nullptr for a name it does not know.
using QuarnSymbol = void (*)();
using QuarnQuerySymbolFn = QuarnSymbol (*)(const char* name);

inline constexpr size_t LIB_NAME_LEN = 32;

struct LibEntry {
    char name[LIB_NAME_LEN];
    QuarnQuerySymbolFn querySymbol;  // static libraries
    char* path;                      // dynamic libraries: owned copy
    void* loadHandle;                // dynamic libraries while loaded
    uint32_t openCount;
};

// Registry result codes.
inline constexpr int LIB_OK = 0;
inline constexpr int LIB_NOT_REGISTERED = 1;
inline constexpr int LIB_BAD_ARGUMENT = 2;
inline constexpr int LIB_NO_MEMORY = 3;
inline constexpr int LIB_ALREADY_REGISTERED = 4;
inline constexpr int LIB_NO_SYMBOL = 6;
inline constexpr int LIB_NOT_OPEN = 7;

int initLibs();
int libRegisterSll(const char* name, QuarnQuerySymbolFn querySymbol);
int libRegisterDll(const char* name, const char* path);
int findLibEntry(int mode, const char* name, LibEntry* entry, LibEntry** out);
int libOpen(const char* name, LibEntry** out);
int libQuerySym(LibEntry* entry, const char* symbolName, QuarnSymbol* out);
int libClose(LibEntry* entry);
int registerLibs();
// Releases every registration (unloading loaded libraries) and the registry
// itself; the next registration starts a new one.
void libReleaseAll();
QuarnStatus mapIalVectors(QuarnInstance* instance);
QuarnStatus mapHalVectors(QuarnInstance* instance, uint32_t familyCode);

// The seven built-in libraries' lookup functions. The library core refers to
// them only by these names; the program links the real libraries, and a test
// may link libraries of its own under the same names.
QuarnSymbol ial_com_query_symbol(const char* name);
QuarnSymbol ial_cli_query_symbol(const char* name);
QuarnSymbol ial_tcp_query_symbol(const char* name);
QuarnSymbol ial_sas_query_symbol(const char* name);
QuarnSymbol hal_tolm_query_symbol(const char* name);
QuarnSymbol hal_ostrel_query_symbol(const char* name);
QuarnSymbol hal_vantor_query_symbol(const char* name);
