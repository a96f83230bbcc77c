/*
 * Loads optional libraries at run time and publishes their entry points through global pointers.
 * The crypto library is all or nothing: every name must bind and cryptInit must succeed, or the
 * library is released and its pointers go back to null. The Python runtime is merely opened and
 * its symbols recorded, and the two resolver symbols are looked up without a library handle.
 * Failures are not returned but left in the global flags and null pointers, so users test those
 * before calling anything.
 */
#include "lib/loaders/loaders.h"

#include "lib/platform/dynlib.h"

// Set while the library is open, including during binding, when CryptLibAvailable is still false.
void* CryptLibHandle = nullptr;
// The flag to test before using the crypt pointers: it turns true only after all names were bound
// and cryptInit returned CryptOk.
bool CryptLibAvailable = false;
// Survives the release of the library, so after a failed load it still tells a missing entry point
// from a library that did not open or initialise.
bool CryptLibMissingEntry = false;
// Keeps the first name that failed to bind; later ones do not replace it.
PString<20> CryptLibMissingName = {};

// These pointers are null until LoadCryptLibrary binds them, and null again after a release.
TCryptInit cryptInit = nullptr;
TCryptEnd cryptEnd = nullptr;
TCryptAddRandom cryptAddRandom = nullptr;
TCryptCreateSession cryptCreateSession = nullptr;
TCryptDestroySession cryptDestroySession = nullptr;
TCryptSetAttribute cryptSetAttribute = nullptr;
TCryptSetAttributeString cryptSetAttributeString = nullptr;
TCryptGetAttribute cryptGetAttribute = nullptr;
TCryptGetAttributeString cryptGetAttributeString = nullptr;
TCryptCreateContext cryptCreateContext = nullptr;
TCryptDestroyContext cryptDestroyContext = nullptr;
TCryptGenerateKey cryptGenerateKey = nullptr;
TCryptKeysetOpen cryptKeysetOpen = nullptr;
TCryptKeysetClose cryptKeysetClose = nullptr;
TCryptAddPrivateKey cryptAddPrivateKey = nullptr;
TCryptGetPrivateKey cryptGetPrivateKey = nullptr;
TCryptCreateCert cryptCreateCert = nullptr;
TCryptDestroyCert cryptDestroyCert = nullptr;
TCryptSignCert cryptSignCert = nullptr;
TCryptAddPublicKey cryptAddPublicKey = nullptr;
TCryptPushData cryptPushData = nullptr;
TCryptFlushData cryptFlushData = nullptr;
TCryptPopData cryptPopData = nullptr;
TCryptGetPublicKey cryptGetPublicKey = nullptr;
TCryptEncrypt cryptEncrypt = nullptr;
TCryptDecrypt cryptDecrypt = nullptr;

// Follows the order of the BindInto calls in LoadCryptLibrary. Those calls carry their own
// literals, so a new or renamed entry point has to be changed in both places.
const char* const CryptEntryNames[26] = {
    "cryptInit",          "cryptEnd",           "cryptAddRandom",          "cryptCreateSession",
    "cryptDestroySession", "cryptSetAttribute", "cryptSetAttributeString", "cryptGetAttribute",
    "cryptGetAttributeString", "cryptCreateContext", "cryptDestroyContext", "cryptGenerateKey",
    "cryptKeysetOpen",    "cryptKeysetClose",   "cryptAddPrivateKey",      "cryptGetPrivateKey",
    "cryptCreateCert",    "cryptDestroyCert",   "cryptSignCert",           "cryptAddPublicKey",
    "cryptPushData",      "cryptFlushData",     "cryptPopData",            "cryptGetPublicKey",
    "cryptEncrypt",       "cryptDecrypt",
};

namespace {

// Looks the name up and stores the address with the pointer's own type. The cast cannot check the
// signature, so each call must pair a pointer with the right name. A failed lookup is recorded
// instead of stopping the load.
template <class F>
void BindInto(F& ref, const char* name) {
    void* p = BindCryptFunction(name);
    ref = reinterpret_cast<F>(p);
    if (!p) {
        CryptLibMissingEntry = true;
        if (CryptLibMissingName.Empty()) CryptLibMissingName.Set(name);
    }
}

// Has to name every pointer that LoadCryptLibrary binds; one left out would keep pointing into a
// closed library.
void ClearCryptReferences() {
    cryptInit = nullptr;
    cryptEnd = nullptr;
    cryptAddRandom = nullptr;
    cryptCreateSession = nullptr;
    cryptDestroySession = nullptr;
    cryptSetAttribute = nullptr;
    cryptSetAttributeString = nullptr;
    cryptGetAttribute = nullptr;
    cryptGetAttributeString = nullptr;
    cryptCreateContext = nullptr;
    cryptDestroyContext = nullptr;
    cryptGenerateKey = nullptr;
    cryptKeysetOpen = nullptr;
    cryptKeysetClose = nullptr;
    cryptAddPrivateKey = nullptr;
    cryptGetPrivateKey = nullptr;
    cryptCreateCert = nullptr;
    cryptDestroyCert = nullptr;
    cryptSignCert = nullptr;
    cryptAddPublicKey = nullptr;
    cryptPushData = nullptr;
    cryptFlushData = nullptr;
    cryptPopData = nullptr;
    cryptGetPublicKey = nullptr;
    cryptEncrypt = nullptr;
    cryptDecrypt = nullptr;
}

// Does not call cryptEnd, so it also suits a library whose cryptInit failed or was never reached.
// The two missing-entry variables keep their values for the caller of the load.
void ReleaseCryptLibrary() {
    CryptLayerClose(CryptLibHandle);
    CryptLibHandle = nullptr;
    CryptLibAvailable = false;
    // Nothing may call into a released library.
    ClearCryptReferences();
}

}  // namespace

// Needs the open handle but not CryptLibAvailable, because the load itself binds through it. A
// closed library or a null name gives null.
void* BindCryptFunction(const char* name) {
    if (!CryptLibHandle || !name) return nullptr;
    return CryptLayerSymbol(CryptLibHandle, name);
}

void LoadCryptLibrary() {
    if (CryptLibHandle) UnloadCryptLibrary();
    // UnloadCryptLibrary returns at once when the library is not available, so a handle that is
    // open without being available is released here.
    if (CryptLibHandle) ReleaseCryptLibrary();
    CryptLibAvailable = false;
    CryptLibMissingEntry = false;
    CryptLibMissingName.SetClean("");
    CryptLibHandle = CryptLayerOpen();
    // No library leaves CryptLibMissingEntry false and the missing name empty.
    if (!CryptLibHandle) return;
    // All 26 are looked up even after one is missing.
    BindInto(cryptInit, "cryptInit");
    BindInto(cryptEnd, "cryptEnd");
    BindInto(cryptAddRandom, "cryptAddRandom");
    BindInto(cryptCreateSession, "cryptCreateSession");
    BindInto(cryptDestroySession, "cryptDestroySession");
    BindInto(cryptSetAttribute, "cryptSetAttribute");
    BindInto(cryptSetAttributeString, "cryptSetAttributeString");
    BindInto(cryptGetAttribute, "cryptGetAttribute");
    BindInto(cryptGetAttributeString, "cryptGetAttributeString");
    BindInto(cryptCreateContext, "cryptCreateContext");
    BindInto(cryptDestroyContext, "cryptDestroyContext");
    BindInto(cryptGenerateKey, "cryptGenerateKey");
    BindInto(cryptKeysetOpen, "cryptKeysetOpen");
    BindInto(cryptKeysetClose, "cryptKeysetClose");
    BindInto(cryptAddPrivateKey, "cryptAddPrivateKey");
    BindInto(cryptGetPrivateKey, "cryptGetPrivateKey");
    BindInto(cryptCreateCert, "cryptCreateCert");
    BindInto(cryptDestroyCert, "cryptDestroyCert");
    BindInto(cryptSignCert, "cryptSignCert");
    BindInto(cryptAddPublicKey, "cryptAddPublicKey");
    BindInto(cryptPushData, "cryptPushData");
    BindInto(cryptFlushData, "cryptFlushData");
    BindInto(cryptPopData, "cryptPopData");
    BindInto(cryptGetPublicKey, "cryptGetPublicKey");
    BindInto(cryptEncrypt, "cryptEncrypt");
    BindInto(cryptDecrypt, "cryptDecrypt");
    // The order matters: cryptInit is called only when nothing is missing, so its pointer cannot
    // be null here. If cryptInit fails, CryptLibMissingEntry stays false.
    if (CryptLibMissingEntry || cryptInit() != CryptOk) {
        ReleaseCryptLibrary();
        return;
    }
    CryptLibAvailable = true;
    // Passes no data of its own, only the slow-poll request. The result does not affect
    // CryptLibAvailable.
    cryptAddRandom(nullptr, CryptRandomSlowPoll);
}

// Does nothing unless a load succeeded, so it may be called twice or after a failed load. cryptEnd
// has to come first, as the release closes the library and clears that very pointer.
void UnloadCryptLibrary() {
    if (!CryptLibAvailable) return;
    cryptEnd();
    ReleaseCryptLibrary();
}

// ---- Python runtime --------------------------------------------------------

std::string PythonLibName = "libpython2.7.so.1.0";
void* PythonLibHandle = nullptr;
bool PythonLibLoaded = false;
// Any field can be null even while PythonLibLoaded is true, since symbols are not checked one by
// one.
TPythonEntryPoints PythonEntries = {};

// A second call keeps the loaded runtime, whereas LoadCryptLibrary unloads and starts again. A
// changed PythonLibName therefore takes effect only after UnloadPythonLibrary.
void LoadPythonLibrary() {
    if (PythonLibLoaded) return;
    PythonEntries = {};
    PythonLibHandle = DynLibOpen(PythonLibName);
    // Opening the library is the whole test for success; a symbol that is not found does not undo
    // it.
    PythonLibLoaded = PythonLibHandle != nullptr;
    if (!PythonLibLoaded) return;
    TPythonEntryPoints& e = PythonEntries;
    e.Py_Initialize = DynLibSymbol(PythonLibHandle, "Py_Initialize");
    e.Py_IsInitialized = DynLibSymbol(PythonLibHandle, "Py_IsInitialized");
    e.Py_Finalize = DynLibSymbol(PythonLibHandle, "Py_Finalize");
    e.PyRun_SimpleString = DynLibSymbol(PythonLibHandle, "PyRun_SimpleString");
    e.PyImport_AddModule = DynLibSymbol(PythonLibHandle, "PyImport_AddModule");
    e.Py_InitModule4_64 = DynLibSymbol(PythonLibHandle, "Py_InitModule4_64");
    e.PyArg_ParseTuple = DynLibSymbol(PythonLibHandle, "PyArg_ParseTuple");
    e.PyString_FromString = DynLibSymbol(PythonLibHandle, "PyString_FromString");
    e.PyLong_FromLong = DynLibSymbol(PythonLibHandle, "PyLong_FromLong");
    e.PyDict_New = DynLibSymbol(PythonLibHandle, "PyDict_New");
    e.PyDict_SetItem = DynLibSymbol(PythonLibHandle, "PyDict_SetItem");
    e.Py_BuildValue = DynLibSymbol(PythonLibHandle, "Py_BuildValue");
    e.PyFile_FromString = DynLibSymbol(PythonLibHandle, "PyFile_FromString");
    e.PyFile_AsFile = DynLibSymbol(PythonLibHandle, "PyFile_AsFile");
    e.PyRun_SimpleFileEx = DynLibSymbol(PythonLibHandle, "PyRun_SimpleFileEx");
    e.PyString_AsString = DynLibSymbol(PythonLibHandle, "PyString_AsString");
    e.PySys_SetObject = DynLibSymbol(PythonLibHandle, "PySys_SetObject");
    e.PySys_GetObject = DynLibSymbol(PythonLibHandle, "PySys_GetObject");
    e.PyBool_FromLong = DynLibSymbol(PythonLibHandle, "PyBool_FromLong");
    e.Py_SetProgramName = DynLibSymbol(PythonLibHandle, "Py_SetProgramName");
    e.PyList_New = DynLibSymbol(PythonLibHandle, "PyList_New");
    e.PyList_Append = DynLibSymbol(PythonLibHandle, "PyList_Append");
}

// Py_Initialize is never called here, so there is no Py_Finalize before closing.
void UnloadPythonLibrary() {
    if (!PythonLibLoaded) return;
    // The addresses are dropped before the library they point into is closed.
    PythonEntries = {};
    DynLibClose(PythonLibHandle);
    PythonLibHandle = nullptr;
    PythonLibLoaded = false;
}

// ---- Address resolver -------------------------------------------------------

TAddrInfoEntryPoints AddrInfoEntries = {};

// The symbols are looked up without opening a library, so there is no handle to close and no
// matching unload function.
void LoadAddrInfo() {
    AddrInfoEntries.getaddrinfo = DynLibDefaultSymbol("getaddrinfo");
    AddrInfoEntries.freeaddrinfo = DynLibDefaultSymbol("freeaddrinfo");
}

// Each step runs whatever became of the one before; callers read the flags to see what was loaded.
void LoadOutsideLibraries() {
    LoadAddrInfo();
    LoadPythonLibrary();
    LoadCryptLibrary();
}

// Both calls return at once when their library is not loaded, so this can follow a partly failed
// start.
void UnloadOutsideLibraries() {
    UnloadCryptLibrary();
    UnloadPythonLibrary();
}
