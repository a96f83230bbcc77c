/*
 * Tests the loading and unloading of three outside libraries: an encryption layer, Python and the
 * system's address resolver. Loading fills global function pointers and flags, which the tests
 * read directly, and unloading clears them again. Seam functions make the encryption layer lose
 * entries, fail its start or disappear, and they must be reset between tests because their state
 * is global too. Ciphertext is compared in both directions with the openssl command line tool,
 * which has to be installed for those tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/loaders/loaders.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::RandomBytes;

// Used for the openssl arguments, which must be hex, and for comparisons, so that a mismatch in
// binary data prints readably.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // Taken as unsigned, since a negative char would give a negative table index after the shift.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Exit status of a shell command; the test fails when it cannot run.
int Shell(const std::string& command) {
    // Standard error joins the output so that a failure message can show what the command
    // complained about.
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return -1;
    }
    char buf[512];
    std::string out;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // This is a wait status rather than a plain exit code, but zero still means the command ran
    // and succeeded.
    int status = pclose(p);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return status;
}

// Passes the data through files in a temporary directory of its own. With -nopad openssl adds and
// removes no padding, so data must be whole 16-byte blocks and the result has the same length.
std::string OpenSslEnc(bool encrypt, const std::string& data, const std::string& key, const std::string& iv) {
    testsupport::TempDir dir;
    EXPECT_TRUE(testsupport::WriteFileBytes(dir / "in", data));
    Shell(std::string("openssl enc ") + (encrypt ? "-e" : "-d") + " -aes-256-cbc -nopad -K " + Hex(key) + " -iv " +
          Hex(iv) + " -in '" + (dir / "in") + "' -out '" + (dir / "out") + "'");
    return testsupport::ReadFileBytes(dir / "out");
}

// Shared setup for the encryption tests: the seams are reset before and after each one. TearDown
// unloads first, so the layer is gone before its test settings are cleared.
class CryptLib : public ::testing::Test {
protected:
    void SetUp() override { CryptLayerSeamReset(); }
    void TearDown() override {
        UnloadCryptLibrary();
        CryptLayerSeamReset();
    }

    // A ready AES-256-CBC context with the given key.
    CryptHandle Context(const std::string& key) {
        CryptHandle ctx = 0;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. Mode and key size are set before the key.
        EXPECT_EQ(cryptCreateContext(&ctx, CryptUnused, CryptAlgoAes), CryptOk);
        EXPECT_EQ(cryptSetAttribute(ctx, CryptCtxInfoMode, CryptModeCbc), CryptOk);
        EXPECT_EQ(cryptSetAttribute(ctx, CryptCtxInfoKeySize, 32), CryptOk);
        EXPECT_EQ(cryptSetAttributeString(ctx, CryptCtxInfoKey, key.data(), 32), CryptOk);
        return ctx;
    }
};

TEST_F(CryptLib, CompleteLayerIsAvailable) {
    LoadCryptLibrary();
    EXPECT_TRUE(CryptLibAvailable);
    EXPECT_FALSE(CryptLibMissingEntry);
    EXPECT_TRUE(CryptLibMissingName.Empty());
    EXPECT_EQ(CryptLayerSeamInitCalls(), 1);
    // Each listed name must bind, and the next check shows that an unknown name gives null instead
    // of some default.
    for (const char* name : CryptEntryNames) EXPECT_NE(BindCryptFunction(name), nullptr) << name;
    EXPECT_EQ(BindCryptFunction("cryptNoSuchCall"), nullptr);
}

TEST_F(CryptLib, EncryptMatchesOpenSsl) {
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    const std::string key = RandomBytes(32, 1);
    // One block, three blocks and 256 blocks.
    for (std::size_t n : {16u, 48u, 4096u}) {
        const std::string plain = RandomBytes(n, static_cast<unsigned>(n));
        std::string buf = plain;
        CryptHandle ctx = Context(key);
        // Encrypts in place. No IV was set, so the context picks one during this call, and the
        // test can read it only afterwards.
        ASSERT_EQ(cryptEncrypt(ctx, buf.data(), static_cast<int>(buf.size())), CryptOk);
        std::string iv(16, '\0');
        int ivLen = 0;
        ASSERT_EQ(cryptGetAttributeString(ctx, CryptCtxInfoIv, iv.data(), &ivLen), CryptOk);
        ASSERT_EQ(ivLen, 16);
        EXPECT_EQ(cryptDestroyContext(ctx), CryptOk);
        // Openssl gets the same key and the IV just read, so equal output shows that both the
        // cipher and the reported IV are right.
        EXPECT_EQ(Hex(buf), Hex(OpenSslEnc(true, plain, key, iv))) << n;
        EXPECT_NE(buf, plain);
    }
}

TEST_F(CryptLib, DecryptMatchesOpenSsl) {
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    const std::string key = RandomBytes(32, 2), iv = RandomBytes(16, 3), plain = RandomBytes(160, 4);
    std::string buf = OpenSslEnc(true, plain, key, iv);
    ASSERT_EQ(buf.size(), plain.size());
    CryptHandle ctx = Context(key);
    // Here the IV must be given before decrypting, since it has to be the one openssl encrypted
    // with.
    ASSERT_EQ(cryptSetAttributeString(ctx, CryptCtxInfoIv, iv.data(), 16), CryptOk);
    ASSERT_EQ(cryptDecrypt(ctx, buf.data(), static_cast<int>(buf.size())), CryptOk);
    EXPECT_EQ(Hex(buf), Hex(plain));
    // Our own encryption read back by openssl, the other way round.
    std::string mine = plain;
    // A second context, because the first already holds the IV set for decrypting.
    CryptHandle enc = Context(key);
    ASSERT_EQ(cryptEncrypt(enc, mine.data(), static_cast<int>(mine.size())), CryptOk);
    std::string chosen(16, '\0');
    int len = 0;
    ASSERT_EQ(cryptGetAttributeString(enc, CryptCtxInfoIv, chosen.data(), &len), CryptOk);
    EXPECT_EQ(Hex(OpenSslEnc(false, mine, key, chosen)), Hex(plain));
}

TEST_F(CryptLib, LaterCallsContinueTheChain) {
    LoadCryptLibrary();
    const std::string key = RandomBytes(32, 8), plain = RandomBytes(96, 9);
    std::string buf = plain;
    CryptHandle ctx = Context(key);
    // Two blocks, then four more. The second call must chain from the last ciphertext block of the
    // first, or the result would differ from openssl's single pass over all 96 bytes.
    ASSERT_EQ(cryptEncrypt(ctx, buf.data(), 32), CryptOk);
    ASSERT_EQ(cryptEncrypt(ctx, buf.data() + 32, 64), CryptOk);
    std::string iv(16, '\0');
    int len = 0;
    // Read after both calls, and still the IV the chain started with, not the latest chaining
    // block; openssl could not match the first block otherwise.
    ASSERT_EQ(cryptGetAttributeString(ctx, CryptCtxInfoIv, iv.data(), &len), CryptOk);
    EXPECT_EQ(Hex(buf), Hex(OpenSslEnc(true, plain, key, iv)));
    CryptHandle dec = Context(key);
    ASSERT_EQ(cryptSetAttributeString(dec, CryptCtxInfoIv, iv.data(), 16), CryptOk);
    // Split at 48, unlike the 32 used to encrypt, so the pieces need not match as long as each is
    // whole blocks.
    ASSERT_EQ(cryptDecrypt(dec, buf.data(), 48), CryptOk);
    ASSERT_EQ(cryptDecrypt(dec, buf.data() + 48, 48), CryptOk);
    EXPECT_EQ(Hex(buf), Hex(plain));
}

// Key and text are the same in each round, so the IV is the one thing that can keep equal messages
// from giving equal ciphertext.
TEST_F(CryptLib, EncryptChoosesAFreshIvEachTime) {
    LoadCryptLibrary();
    const std::string key = RandomBytes(32, 5), plain(32, 'x');
    std::vector<std::string> ivs;
    for (int k = 0; k < 3; ++k) {
        std::string buf = plain, iv(16, '\0');
        CryptHandle ctx = Context(key);
        ASSERT_EQ(cryptEncrypt(ctx, buf.data(), 32), CryptOk);
        int len = 0;
        ASSERT_EQ(cryptGetAttributeString(ctx, CryptCtxInfoIv, iv.data(), &len), CryptOk);
        for (auto& seen : ivs) EXPECT_NE(iv, seen);
        ivs.push_back(iv);
        cryptDestroyContext(ctx);
    }
}

TEST_F(CryptLib, RefusesWhatItCannotDo) {
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    const std::string key = RandomBytes(32, 6);
    CryptHandle ctx = Context(key);
    std::string buf = RandomBytes(40, 7), before = buf;
    // No padding: a length that is not whole blocks is refused untouched.
    EXPECT_NE(cryptEncrypt(ctx, buf.data(), 40), CryptOk);
    EXPECT_NE(cryptEncrypt(ctx, buf.data(), 0), CryptOk);
    EXPECT_NE(cryptEncrypt(ctx, buf.data(), -16), CryptOk);
    EXPECT_EQ(Hex(buf), Hex(before));
    // Decrypting needs an IV.
    EXPECT_NE(cryptDecrypt(ctx, buf.data(), 32), CryptOk);
    EXPECT_EQ(buf, before);
    // Keys are never read back.
    std::string out(32, '\0');
    int len = 0;
    EXPECT_NE(cryptGetAttributeString(ctx, CryptCtxInfoKey, out.data(), &len), CryptOk);
    EXPECT_NE(cryptSetAttribute(ctx, CryptCtxInfoMode, 1), CryptOk);
    EXPECT_NE(cryptSetAttributeString(ctx, CryptCtxInfoKey, key.data(), 31), CryptOk);
    CryptHandle other = 0;
    EXPECT_NE(cryptCreateContext(&other, CryptUnused, 1), CryptOk);
    EXPECT_EQ(cryptDestroyContext(ctx), CryptOk);
    // A destroyed handle stays invalid: both a second destroy and an encrypt through it return
    // errors.
    EXPECT_NE(cryptDestroyContext(ctx), CryptOk);
    EXPECT_NE(cryptEncrypt(ctx, buf.data(), 32), CryptOk);
    // A key-less context encrypts nothing.
    CryptHandle bare = 0;
    ASSERT_EQ(cryptCreateContext(&bare, CryptUnused, CryptAlgoAes), CryptOk);
    EXPECT_NE(cryptEncrypt(bare, buf.data(), 32), CryptOk);
    EXPECT_EQ(buf, before);
}

// These entries are bound, since the layer counts as available, but each must return a
// not-available error instead of pretending to work.
TEST_F(CryptLib, UncalledEntriesAnswerNotSupported) {
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    CryptHandle h = 0;
    int v = 0;
    char b[16] = {};
    const int results[] = {
        cryptCreateSession(&h, CryptUnused, 1),
        cryptDestroySession(1),
        cryptGetAttribute(1, CryptCtxInfoMode, &v),
        cryptGenerateKey(1),
        cryptKeysetOpen(&h, CryptUnused, 1, "x", 0),
        cryptKeysetClose(1),
        cryptAddPrivateKey(1, 2, "pw"),
        cryptGetPrivateKey(1, &h, 1, "id", "pw"),
        cryptCreateCert(&h, CryptUnused, 1),
        cryptDestroyCert(1),
        cryptSignCert(1, 2),
        cryptAddPublicKey(1, 2),
        cryptPushData(1, b, 16, &v),
        cryptFlushData(1),
        cryptPopData(1, b, 16, &v),
        cryptGetPublicKey(1, &h, 1, "id"),
    };
    for (int r : results) EXPECT_EQ(r, CryptErrorNotAvail);
}

TEST_F(CryptLib, MissingEntryLeavesItUnavailable) {
    struct {
        std::vector<const char*> dropped;
        const char* first;
    } cases[] = {
        {{"cryptPopData"}, "cryptPopData"},
        {{"cryptInit"}, "cryptInit"},
        {{"cryptDecrypt"}, "cryptDecrypt"},
        {{"cryptGetPublicKey", "cryptDestroySession"}, "cryptDestroySession"},
        {{"cryptGetAttributeString"}, "cryptGetAttributeStr"},  // cut to 20
    };
    for (const auto& c : cases) {
        // Without this the entries dropped in earlier rounds would stay dropped and change the
        // name reported.
        CryptLayerSeamReset();
        for (const char* name : c.dropped) CryptLayerSeamDropEntry(name);
        LoadCryptLibrary();
        EXPECT_FALSE(CryptLibAvailable);
        EXPECT_TRUE(CryptLibMissingEntry);
        EXPECT_EQ(CryptLibMissingName.Str(), c.first);
        EXPECT_EQ(CryptLayerSeamInitCalls(), 0) << "cryptInit called with an entry missing";
        EXPECT_EQ(CryptLibHandle, nullptr);
        // This entry was not dropped in any case, so null shows that a failed load clears the
        // pointers it could have bound.
        EXPECT_EQ(cryptEncrypt, nullptr);
        UnloadCryptLibrary();  // nothing to do
    }
}

// All entries bind and the start itself fails. The missing-entry flag stays false, which lets a
// caller tell the two failures apart.
TEST_F(CryptLib, FailingInitLeavesItUnavailable) {
    CryptLayerSeamFailInit(true);
    LoadCryptLibrary();
    EXPECT_FALSE(CryptLibAvailable);
    EXPECT_FALSE(CryptLibMissingEntry);
    EXPECT_TRUE(CryptLibMissingName.Empty());
    EXPECT_EQ(CryptLayerSeamInitCalls(), 1);
    EXPECT_EQ(CryptLibHandle, nullptr);
    EXPECT_EQ(cryptCreateContext, nullptr);
}

TEST_F(CryptLib, UnavailableLayerAndReload) {
    CryptLayerSeamUnavailable(true);
    LoadCryptLibrary();
    EXPECT_FALSE(CryptLibAvailable);
    EXPECT_FALSE(CryptLibMissingEntry);
    EXPECT_EQ(CryptLayerSeamInitCalls(), 0);
    // Once the layer is back a new load binds it; an unload ends it.
    CryptLayerSeamUnavailable(false);
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    // A copy of the pointer, since the unload sets the global one to null. Calling through it
    // shows that the layer itself was ended too.
    auto create = cryptCreateContext;
    UnloadCryptLibrary();
    EXPECT_FALSE(CryptLibAvailable);
    EXPECT_EQ(cryptCreateContext, nullptr);
    CryptHandle h = 0;
    EXPECT_EQ(create(&h, CryptUnused, CryptAlgoAes), CryptErrorNotInited);
}

TEST(PythonLib, AbsentLibraryIsNoError) {
    // The name is a global shared by the Python tests, so each puts it back. The last check here
    // pins the default.
    const std::string saved = PythonLibName;
    PythonLibName = "libpython-not-here.so.9";
    LoadPythonLibrary();
    EXPECT_FALSE(PythonLibLoaded);
    EXPECT_EQ(PythonLibHandle, nullptr);
    EXPECT_EQ(PythonEntries.Py_Initialize, nullptr);
    UnloadPythonLibrary();
    PythonLibName = saved;
    EXPECT_EQ(PythonLibName, "libpython2.7.so.1.0");
}

TEST(PythonLib, LoadsBySystemSearchAndReleases) {
    // Any library the system search finds stands in; it has no Python names.
    const std::string saved = PythonLibName;
    PythonLibName = "libz.so.1";
    LoadPythonLibrary();
    EXPECT_TRUE(PythonLibLoaded);
    EXPECT_NE(PythonLibHandle, nullptr);
    // Unlike the encryption layer, a library without the expected names still counts as loaded;
    // the entries it lacks are just null.
    EXPECT_EQ(PythonEntries.PyList_Append, nullptr);
    UnloadPythonLibrary();
    EXPECT_FALSE(PythonLibLoaded);
    EXPECT_EQ(PythonLibHandle, nullptr);
    PythonLibName = saved;
}

TEST(PythonLib, NothingComesFromTheCurrentDirectory) {
    testsupport::TempDir dir;
    // A real library under the expected name, in the current directory.
    std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", dir / "libpython-from-cwd.so");
    const auto cwd = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is restored below, before the
    // temporary directory goes out of scope.
    std::filesystem::current_path(dir.Path());
    const std::string saved = PythonLibName;
    // A bare name goes through the system search, but dlopen takes a name with a slash as a path
    // from the current directory. Both forms must fail to load.
    for (const char* name : {"libpython-from-cwd.so", "./libpython-from-cwd.so"}) {
        PythonLibName = name;
        LoadPythonLibrary();
        EXPECT_FALSE(PythonLibLoaded) << name;
        UnloadPythonLibrary();
    }
    PythonLibName = saved;
    std::filesystem::current_path(cwd);
}

TEST(AddrInfo, BindsTheSystemResolver) {
    LoadAddrInfo();
    EXPECT_NE(AddrInfoEntries.getaddrinfo, nullptr);
    EXPECT_NE(AddrInfoEntries.freeaddrinfo, nullptr);
}

TEST(OutsideLibraries, StartAndEndInOrder) {
    // A plain test without the fixture, so it resets the seams itself at both ends.
    CryptLayerSeamReset();
    LoadOutsideLibraries();
    EXPECT_TRUE(CryptLibAvailable);
    UnloadOutsideLibraries();
    EXPECT_FALSE(CryptLibAvailable);
    // Checked only after the unload, because whether Python can be loaded depends on the machine.
    EXPECT_FALSE(PythonLibLoaded);
    CryptLayerSeamReset();
}

}  // namespace
