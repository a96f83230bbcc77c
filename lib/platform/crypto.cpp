/*
 * Offers AES-CBC encryption through a table of named entry points, looked up as in a dynamically
 * loaded library. A caller opens the layer, fetches addresses by name, initialises, creates a
 * context, gives it a key and perhaps an IV, and then encrypts or decrypts buffers in place.
 * Contexts live in one process-wide state and are reached by integer handles; the entry points
 * that work on contexts refuse to run before initialisation. A second shared state holds the test
 * switches that make opening, lookup or initialisation fail.
 */
#include "lib/platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Everything one cipher stream needs. iv keeps the starting value so that it can still be read
// after encrypting, while chain moves on with each successful call. Once hasKey is set, keySize is
// the length of the key held.
struct Context {
    int keySize = 0;  // 0 until set by the key size attribute or the key
    unsigned char key[32] = {};
    bool hasKey = false;
    unsigned char iv[16] = {};     // as set or chosen; what the IV attribute reads
    unsigned char chain[16] = {};  // the running CBC state
    bool hasIv = false;
};

// Handles count up from 1, and nextHandle is not put back when the layer ends, so a handle from
// before a restart finds no context instead of reaching a new one.
struct LayerState {
    bool inited = false;
    int nextHandle = 1;
    std::map<CryptHandle, Context> contexts;
};

// The transparent comparison of dropped lets CryptLayerSymbol look up a string_view without
// building a string.
struct Seams {
    bool unavailable = false;
    bool failInit = false;
    int initCalls = 0;
    std::set<std::string, std::less<>> dropped;
};

LayerState& State() {
    static LayerState s;
    return s;
}

Seams& Seam() {
    static Seams s;
    return s;
}

// Only its address matters: CryptLayerSymbol compares against it to recognise a layer that was
// opened here.
int LayerMarker;  // what CryptLayerOpen hands out

// OPENSSL_cleanse is used because a plain memset on memory about to be released may be optimised
// away. It zeroes the flags too, so the context counts as having no key.
void Wipe(Context& c) { OPENSSL_cleanse(&c, sizeof c); }

// Gives null both for an unknown handle and before initialisation; the callers test inited first
// so that they can report the two differently.
Context* Find(CryptHandle h) {
    auto& s = State();
    if (!s.inited) return nullptr;
    auto it = s.contexts.find(h);
    return it == s.contexts.end() ? nullptr : &it->second;
}

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on until the buffer is full. On false the buffer may be partly filled.
bool SystemRandom(unsigned char* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

const EVP_CIPHER* CipherFor(int keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

// CBC over the buffer in place; the last cipher block becomes the next IV,
// so further calls continue the chain.
int RunCipher(CryptHandle h, void* buffer, int length, bool encrypt) {
    if (!State().inited) return CryptErrorNotInited;
    Context* c = Find(h);
    if (!c) return CryptErrorParam1;
    if (!buffer) return CryptErrorParam2;
    // Without padding, CBC takes whole 16-byte blocks only: 32 passes, while 0 and 20 are refused.
    if (length <= 0 || length % 16 != 0) return CryptErrorParam3;
    if (!c->hasKey) return CryptErrorNotInited;
    // Encrypting without an IV draws a random one, which the caller can read back through the IV
    // attribute to pass on. Decrypting cannot make one up, since it has to be the one used for
    // encrypting.
    if (!c->hasIv) {
        if (!encrypt) return CryptErrorNotInited;
        if (!SystemRandom(c->iv, sizeof c->iv)) return CryptErrorRandom;
        std::memcpy(c->chain, c->iv, sizeof c->chain);
        c->hasIv = true;
    }
    const EVP_CIPHER* cipher = CipherFor(c->keySize);
    if (!cipher) return CryptErrorNotInited;
    auto* data = static_cast<unsigned char*>(buffer);
    unsigned char nextIv[16];
    // Decryption overwrites the buffer, so its last cipher block, needed to continue the chain,
    // has to be saved first. When encrypting, that block is in the buffer afterwards.
    if (!encrypt) std::memcpy(nextIv, data + length - 16, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return CryptErrorMemory;
    int outLen = 0, finLen = 0;
    // The OpenSSL context is new for each call and starts from chain, which is what joins
    // successive calls into one stream. With padding off the output must be exactly as long as the
    // input, and the last condition checks that.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, c->key, c->chain, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, data, &outLen, data, length) == 1 &&
              EVP_CipherFinal_ex(ctx, data + outLen, &finLen) == 1 && outLen + finLen == length;
    // Released before the result is looked at, so that the failure path does not leak it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return CryptErrorFailed;
    // Reached only on success; after a failure the chain still stands where it was before the
    // call.
    std::memcpy(c->chain, encrypt ? data + length - 16 : nextIv, 16);
    OPENSSL_cleanse(nextIv, sizeof nextIv);
    return CryptOk;
}

int LayerInit() {
    auto& seam = Seam();
    // Counted before the checks, so refused calls show up in the count as well.
    ++seam.initCalls;
    if (seam.failInit) return CryptErrorFailed;
    auto& s = State();
    // A second start without LayerEnd in between is an error and leaves the existing contexts
    // alone.
    if (s.inited) return CryptErrorInited;
    s.inited = true;
    return CryptOk;
}

int LayerEnd() {
    auto& s = State();
    if (!s.inited) return CryptErrorNotInited;
    // Clearing the map frees the memory without erasing it, so the keys are wiped first.
    for (auto& [h, c] : s.contexts) Wipe(c);
    s.contexts.clear();
    s.inited = false;
    return CryptOk;
}

int LayerAddRandom(const void* data, int length) {
    if (!State().inited) return CryptErrorNotInited;
    // The system generator needs no feeding; a slow poll has nothing to do.
    if (!data) return length == CryptRandomSlowPoll ? CryptOk : CryptErrorParam1;
    return length > 0 ? CryptOk : CryptErrorParam2;
}

int LayerCreateContext(CryptHandle* context, int user, int algorithm) {
    auto& s = State();
    if (!s.inited) return CryptErrorNotInited;
    if (!context) return CryptErrorParam1;
    *context = 0;
    if (user != CryptUnused) return CryptErrorParam2;
    if (algorithm != CryptAlgoAes) return CryptErrorNotAvail;
    CryptHandle h = s.nextHandle++;
    // Indexing the map inserts a context with neither key nor IV; both have to come through the
    // attribute calls.
    s.contexts[h];
    *context = h;
    return CryptOk;
}

int LayerDestroyContext(CryptHandle context) {
    auto& s = State();
    if (!s.inited) return CryptErrorNotInited;
    auto it = s.contexts.find(context);
    if (it == s.contexts.end()) return CryptErrorParam1;
    Wipe(it->second);
    s.contexts.erase(it);
    return CryptOk;
}

int LayerSetAttribute(CryptHandle handle, int attribute, int value) {
    if (!State().inited) return CryptErrorNotInited;
    Context* c = Find(handle);
    if (!c) return CryptErrorParam1;
    switch (attribute) {
        case CryptCtxInfoMode:
            // CBC is the only mode, so there is nothing to store.
            return value == CryptModeCbc ? CryptOk : CryptErrorNotAvail;
        case CryptCtxInfoKeySize:
            if (value != 16 && value != 24 && value != 32) return CryptErrorParam3;
            // With a key in place another size would no longer fit its bytes. Before that, the
            // size may still be changed.
            if (c->hasKey && c->keySize != value) return CryptErrorInited;
            c->keySize = value;
            return CryptOk;
        default:
            return CryptErrorParam2;
    }
}

int LayerSetAttributeString(CryptHandle handle, int attribute, const void* value, int length) {
    if (!State().inited) return CryptErrorNotInited;
    Context* c = Find(handle);
    if (!c) return CryptErrorParam1;
    if (!value) return CryptErrorParam3;
    switch (attribute) {
        case CryptCtxInfoKey:
            if (length != 16 && length != 24 && length != 32) return CryptErrorParam4;
            // A size fixed earlier binds the key: after setting 16, a 32-byte key is refused. For
            // the same reason a key can only be replaced by one of equal length.
            if (c->keySize != 0 && c->keySize != length) return CryptErrorParam4;
            std::memcpy(c->key, value, static_cast<std::size_t>(length));
            c->keySize = length;
            c->hasKey = true;
            return CryptOk;
        case CryptCtxInfoIv:
            if (length != 16) return CryptErrorParam4;
            std::memcpy(c->iv, value, 16);
            // Setting an IV also restarts the chain, so a context can begin a new message with the
            // key it already has.
            std::memcpy(c->chain, value, 16);
            c->hasIv = true;
            return CryptOk;
        default:
            return CryptErrorParam2;
    }
}

int LayerGetAttributeString(CryptHandle handle, int attribute, void* value, int* length) {
    if (!State().inited) return CryptErrorNotInited;
    Context* c = Find(handle);
    if (!c) return CryptErrorParam1;
    if (!length) return CryptErrorParam4;
    switch (attribute) {
        case CryptCtxInfoIv:
            if (!c->hasIv) return CryptErrorNotInited;
            // A null value asks for the length alone. Otherwise 16 bytes are written without
            // looking at the incoming length, so the buffer must have room for them.
            if (value) std::memcpy(value, c->iv, 16);
            *length = 16;
            return CryptOk;
        case CryptCtxInfoKey:
            return CryptErrorPermission;  // keys are never read back
        default:
            return CryptErrorParam2;
    }
}

int LayerEncrypt(CryptHandle context, void* buffer, int length) { return RunCipher(context, buffer, length, true); }
int LayerDecrypt(CryptHandle context, void* buffer, int length) { return RunCipher(context, buffer, length, false); }

// Bound but never called: each answers that the call is not supported.
int NoCreateSession(CryptHandle*, int, int) { return CryptErrorNotAvail; }
int NoDestroySession(CryptHandle) { return CryptErrorNotAvail; }
int NoGetAttribute(CryptHandle, int, int*) { return CryptErrorNotAvail; }
int NoGenerateKey(CryptHandle) { return CryptErrorNotAvail; }
int NoKeysetOpen(CryptHandle*, int, int, const char*, int) { return CryptErrorNotAvail; }
int NoKeysetClose(CryptHandle) { return CryptErrorNotAvail; }
int NoAddPrivateKey(CryptHandle, CryptHandle, const char*) { return CryptErrorNotAvail; }
int NoGetPrivateKey(CryptHandle, CryptHandle*, int, const char*, const char*) { return CryptErrorNotAvail; }
int NoCreateCert(CryptHandle*, int, int) { return CryptErrorNotAvail; }
int NoDestroyCert(CryptHandle) { return CryptErrorNotAvail; }
int NoSignCert(CryptHandle, CryptHandle) { return CryptErrorNotAvail; }
int NoAddPublicKey(CryptHandle, CryptHandle) { return CryptErrorNotAvail; }
int NoPushData(CryptHandle, const void*, int, int*) { return CryptErrorNotAvail; }
int NoFlushData(CryptHandle) { return CryptErrorNotAvail; }
int NoPopData(CryptHandle, void*, int, int*) { return CryptErrorNotAvail; }
int NoGetPublicKey(CryptHandle, CryptHandle*, int, const char*) { return CryptErrorNotAvail; }

// The address has lost its function type, so the caller must cast it back to the matching
// entry-point type before calling.
struct Entry {
    const char* name;
    void* address;
};

template <class F>
void* Addr(F f) {
    // Each table row names its type explicitly, so a function whose signature differs from the
    // declared pointer type does not compile. The cast alone would hide the mismatch.
    return reinterpret_cast<void*>(f);
}

const Entry kEntries[] = {
    {"cryptInit", Addr<TCryptInit>(LayerInit)},
    {"cryptEnd", Addr<TCryptEnd>(LayerEnd)},
    {"cryptAddRandom", Addr<TCryptAddRandom>(LayerAddRandom)},
    {"cryptCreateSession", Addr<TCryptCreateSession>(NoCreateSession)},
    {"cryptDestroySession", Addr<TCryptDestroySession>(NoDestroySession)},
    {"cryptSetAttribute", Addr<TCryptSetAttribute>(LayerSetAttribute)},
    {"cryptSetAttributeString", Addr<TCryptSetAttributeString>(LayerSetAttributeString)},
    {"cryptGetAttribute", Addr<TCryptGetAttribute>(NoGetAttribute)},
    {"cryptGetAttributeString", Addr<TCryptGetAttributeString>(LayerGetAttributeString)},
    {"cryptCreateContext", Addr<TCryptCreateContext>(LayerCreateContext)},
    {"cryptDestroyContext", Addr<TCryptDestroyContext>(LayerDestroyContext)},
    {"cryptGenerateKey", Addr<TCryptGenerateKey>(NoGenerateKey)},
    {"cryptKeysetOpen", Addr<TCryptKeysetOpen>(NoKeysetOpen)},
    {"cryptKeysetClose", Addr<TCryptKeysetClose>(NoKeysetClose)},
    {"cryptAddPrivateKey", Addr<TCryptAddPrivateKey>(NoAddPrivateKey)},
    {"cryptGetPrivateKey", Addr<TCryptGetPrivateKey>(NoGetPrivateKey)},
    {"cryptCreateCert", Addr<TCryptCreateCert>(NoCreateCert)},
    {"cryptDestroyCert", Addr<TCryptDestroyCert>(NoDestroyCert)},
    {"cryptSignCert", Addr<TCryptSignCert>(NoSignCert)},
    {"cryptAddPublicKey", Addr<TCryptAddPublicKey>(NoAddPublicKey)},
    {"cryptPushData", Addr<TCryptPushData>(NoPushData)},
    {"cryptFlushData", Addr<TCryptFlushData>(NoFlushData)},
    {"cryptPopData", Addr<TCryptPopData>(NoPopData)},
    {"cryptGetPublicKey", Addr<TCryptGetPublicKey>(NoGetPublicKey)},
    {"cryptEncrypt", Addr<TCryptEncrypt>(LayerEncrypt)},
    {"cryptDecrypt", Addr<TCryptDecrypt>(LayerDecrypt)},
};
// Stops the build when a row is added or lost without this number being changed.
static_assert(sizeof kEntries / sizeof kEntries[0] == 26);

}  // namespace

void* CryptLayerOpen() { return Seam().unavailable ? nullptr : &LayerMarker; }

void* CryptLayerSymbol(void* layer, std::string_view name) {
    if (layer != &LayerMarker) return nullptr;
    // A dropped entry gives the same null as an unknown name, so the loader sees a library that
    // lacks it.
    if (Seam().dropped.count(name)) return nullptr;
    for (const Entry& e : kEntries)
        if (name == e.name) return e.address;
    return nullptr;
}

void CryptLayerClose(void*) {}

void CryptLayerSeamReset() {
    // Ending the layer wipes and removes the remaining contexts; assigning fresh seams afterwards
    // also sets the init count back to 0.
    if (State().inited) LayerEnd();
    Seam() = Seams{};
}

void CryptLayerSeamUnavailable(bool unavailable) { Seam().unavailable = unavailable; }

void CryptLayerSeamDropEntry(std::string_view name) { Seam().dropped.emplace(name); }

void CryptLayerSeamFailInit(bool fail) { Seam().failInit = fail; }

int CryptLayerSeamInitCalls() { return Seam().initCalls; }
