#pragma once
// Start-up binding of the outside libraries: the cryptographic entry-point
// layer, the Python runtime (loaded, never called) and the address resolver.
// None is required; a missing one gives no message.
#include <cstdint>
#include <string>

#include "lib/platform/crypto.h"
#include "lib/text/pstring.h"

extern void* CryptLibHandle;
extern bool CryptLibAvailable;
extern bool CryptLibMissingEntry;
extern PString<20> CryptLibMissingName;

extern TCryptInit cryptInit;
extern TCryptEnd cryptEnd;
extern TCryptAddRandom cryptAddRandom;
extern TCryptCreateSession cryptCreateSession;
extern TCryptDestroySession cryptDestroySession;
extern TCryptSetAttribute cryptSetAttribute;
extern TCryptSetAttributeString cryptSetAttributeString;
extern TCryptGetAttribute cryptGetAttribute;
extern TCryptGetAttributeString cryptGetAttributeString;
extern TCryptCreateContext cryptCreateContext;
extern TCryptDestroyContext cryptDestroyContext;
extern TCryptGenerateKey cryptGenerateKey;
extern TCryptKeysetOpen cryptKeysetOpen;
extern TCryptKeysetClose cryptKeysetClose;
extern TCryptAddPrivateKey cryptAddPrivateKey;
extern TCryptGetPrivateKey cryptGetPrivateKey;
extern TCryptCreateCert cryptCreateCert;
extern TCryptDestroyCert cryptDestroyCert;
extern TCryptSignCert cryptSignCert;
extern TCryptAddPublicKey cryptAddPublicKey;
extern TCryptPushData cryptPushData;
extern TCryptFlushData cryptFlushData;
extern TCryptPopData cryptPopData;
extern TCryptGetPublicKey cryptGetPublicKey;
extern TCryptEncrypt cryptEncrypt;
extern TCryptDecrypt cryptDecrypt;

// The 26 names in binding order.
extern const char* const CryptEntryNames[26];

// Binds the 26 entry points, then cryptInit; sets the three flags above.
void LoadCryptLibrary();
// cryptEnd and release, when available.
void UnloadCryptLibrary();
void* BindCryptFunction(const char* name);

// The Python runtime's entry points. Kept in a record, not as globals of
// their own names, so they can never stand in for the library's symbols.
struct TPythonEntryPoints {
    void* Py_Initialize;
    void* Py_IsInitialized;
    void* Py_Finalize;
    void* PyRun_SimpleString;
    void* PyImport_AddModule;
    void* Py_InitModule4_64;
    void* PyArg_ParseTuple;
    void* PyString_FromString;
    void* PyLong_FromLong;
    void* PyDict_New;
    void* PyDict_SetItem;
    void* Py_BuildValue;
    void* PyFile_FromString;
    void* PyFile_AsFile;
    void* PyRun_SimpleFileEx;
    void* PyString_AsString;
    void* PySys_SetObject;
    void* PySys_GetObject;
    void* PyBool_FromLong;
    void* Py_SetProgramName;
    void* PyList_New;
    void* PyList_Append;
};

extern std::string PythonLibName;  // "libpython2.7.so.1.0"
extern void* PythonLibHandle;
extern bool PythonLibLoaded;
extern TPythonEntryPoints PythonEntries;

void LoadPythonLibrary();
void UnloadPythonLibrary();

// The resolver's two entry points (libc's), bound and never called.
struct TAddrInfoEntryPoints {
    void* getaddrinfo;
    void* freeaddrinfo;
};
extern TAddrInfoEntryPoints AddrInfoEntries;

void LoadAddrInfo();

// Start-up order: resolver, Python, crypto; exit: crypto, then Python.
void LoadOutsideLibraries();
void UnloadOutsideLibraries();
