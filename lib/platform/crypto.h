#pragma once
// The cryptographic entry-point layer: the calls the message encryption
// needs, over libcrypto (AES in CBC mode, in place, no padding). It is
// reached only through CryptLayerOpen/CryptLayerSymbol, the way a run-time
// library would be, so that the loader can find it incomplete.
#include <string_view>

using CryptHandle = int;

// Results.
constexpr int CryptOk = 0;
constexpr int CryptErrorParam1 = -1;
constexpr int CryptErrorParam2 = -2;
constexpr int CryptErrorParam3 = -3;
constexpr int CryptErrorParam4 = -4;
constexpr int CryptErrorMemory = -10;
constexpr int CryptErrorNotInited = -11;
constexpr int CryptErrorInited = -12;
constexpr int CryptErrorRandom = -14;
constexpr int CryptErrorFailed = -15;
constexpr int CryptErrorNotAvail = -20;  // an unsupported call
constexpr int CryptErrorPermission = -21;

// Argument values.
constexpr int CryptUnused = -101;
constexpr int CryptRandomSlowPoll = -301;
constexpr int CryptAlgoAes = 8;
constexpr int CryptModeCbc = 2;
constexpr int CryptCtxInfoMode = 1002;
constexpr int CryptCtxInfoKeySize = 1005;
constexpr int CryptCtxInfoKey = 1012;
constexpr int CryptCtxInfoIv = 1014;

// Entry-point types, one per name.
using TCryptInit = int (*)();
using TCryptEnd = int (*)();
using TCryptAddRandom = int (*)(const void* data, int length);
using TCryptCreateSession = int (*)(CryptHandle* session, int user, int type);
using TCryptDestroySession = int (*)(CryptHandle session);
using TCryptSetAttribute = int (*)(CryptHandle handle, int attribute, int value);
using TCryptSetAttributeString = int (*)(CryptHandle handle, int attribute, const void* value, int length);
using TCryptGetAttribute = int (*)(CryptHandle handle, int attribute, int* value);
using TCryptGetAttributeString = int (*)(CryptHandle handle, int attribute, void* value, int* length);
using TCryptCreateContext = int (*)(CryptHandle* context, int user, int algorithm);
using TCryptDestroyContext = int (*)(CryptHandle context);
using TCryptGenerateKey = int (*)(CryptHandle context);
using TCryptKeysetOpen = int (*)(CryptHandle* keyset, int user, int type, const char* name, int options);
using TCryptKeysetClose = int (*)(CryptHandle keyset);
using TCryptAddPrivateKey = int (*)(CryptHandle keyset, CryptHandle key, const char* password);
using TCryptGetPrivateKey = int (*)(CryptHandle keyset, CryptHandle* context, int keyIdType, const char* keyId,
                                    const char* password);
using TCryptCreateCert = int (*)(CryptHandle* cert, int user, int type);
using TCryptDestroyCert = int (*)(CryptHandle cert);
using TCryptSignCert = int (*)(CryptHandle cert, CryptHandle key);
using TCryptAddPublicKey = int (*)(CryptHandle keyset, CryptHandle cert);
using TCryptPushData = int (*)(CryptHandle envelope, const void* buffer, int length, int* copied);
using TCryptFlushData = int (*)(CryptHandle envelope);
using TCryptPopData = int (*)(CryptHandle envelope, void* buffer, int length, int* copied);
using TCryptGetPublicKey = int (*)(CryptHandle keyset, CryptHandle* context, int keyIdType, const char* keyId);
using TCryptEncrypt = int (*)(CryptHandle context, void* buffer, int length);
using TCryptDecrypt = int (*)(CryptHandle context, void* buffer, int length);

// Opens the layer; null when it is unavailable (test seam).
void* CryptLayerOpen();
// The entry point of that name, or null (unknown or dropped by the seam).
void* CryptLayerSymbol(void* layer, std::string_view name);
void CryptLayerClose(void* layer);

// Test seams. Reset puts everything back (and ends the layer if running).
void CryptLayerSeamReset();
void CryptLayerSeamUnavailable(bool unavailable);
void CryptLayerSeamDropEntry(std::string_view name);
void CryptLayerSeamFailInit(bool fail);
int CryptLayerSeamInitCalls();
