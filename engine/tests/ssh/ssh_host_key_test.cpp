// The fingerprint text, the host-key check and the texts of refused channels.
#include "ssh/host_key.h"
#include "ssh/session.h"
#include "ssh/ssh_error.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace ovrin::ssh {
namespace {

// Decodes standard base64 into raw bytes for fingerprint().
std::string decode_base64(const std::string& text)
{
    // Decoded output is never longer than its input, so text.size() bytes is room enough.
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as output bytes, so the result is cut by the number of
    // trailing '=' characters: for "QQ==" it returns 3, the size 4 minus the last non-'=' index 1
    // minus 1 gives 2, and one byte remains.
    out.resize(static_cast<size_t>(n) - (text.size() - text.find_last_not_of('=') - 1));
    return out;
}

TEST(SshFingerprint, EqualsWhatSshKeygenPrints)
{
    struct Case {
        const char* public_key_base64;
        const char* ssh_keygen;
    };
    for (auto [key, expected] : {
             Case{"AAAAC3NzaC1lZDI1NTE5AAAAIFqWgADdXZ0b0aNiCNNS4C0xHNOBKgezJoXwkzWUfvDT",
                  "SHA256:LIG5Tc1Jz+scEnYfg3f3nicWwO5tMXgM2vytKNoNH6w"},
             Case{"AAAAB3NzaC1yc2EAAAADAQABAAAAgQCjJoJ/+pIsD/KNXQJE7Cc+FDdat0mN+6umsIUv4WJL9K2PJlFXVNWc5EQX8DprOlp3qWQfxOMOqNk"
                  "5xgFqDyMdAQl/57DlLzuitaksT8DQQ1vMYjb4XZScn1a6DnShUqiWLfQi+PlJ7KHR+mBd1Z3UADhjHqQAXmfi4KEVN2iLTw==",
                  "SHA256:K60MGfqbCXolOuP75RFzgzzGCE2EsXdVOxHRAlsSQTg"},
         }) {
        std::string fp = fingerprint(decode_base64(key));
        EXPECT_EQ(fp, expected);
        // SHA256: is 7 characters and a 32-byte digest is 44 base64 characters with one '=' that
        // is dropped, so 7 + 43 = 50.
        EXPECT_EQ(fp.size(), 50u);
        EXPECT_EQ(fp.find('='), std::string::npos);
    }
    // An empty key still yields a full fingerprint rather than an error.
    EXPECT_EQ(fingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

// The same key and fingerprint as the first case above, shared by the host-key tests below.
constexpr const char* ed25519_key = "AAAAC3NzaC1lZDI1NTE5AAAAIFqWgADdXZ0b0aNiCNNS4C0xHNOBKgezJoXwkzWUfvDT";
constexpr const char* ed25519_fp = "SHA256:LIG5Tc1Jz+scEnYfg3f3nicWwO5tMXgM2vytKNoNH6w";

// Owns a libssh key imported from base64 and frees it when the holder goes. key stays nullptr if
// the import fails, which the test asserts against.
struct KeyHolder {
    explicit KeyHolder(const char* base64) { ssh_pki_import_pubkey_base64(base64, SSH_KEYTYPE_ED25519, &key); }
    ~KeyHolder() { ssh_key_free(key); }
    ssh_key key = nullptr;
};

// The check is expected to accept only a byte-exact match. No trust, empty text, a lower-case
// prefix, or a trailing newline or space all refuse.
TEST(SshHostKey, CheckRecordsTheFingerprintAndAcceptsOnlyTheExactText)
{
    KeyHolder server(ed25519_key);
    ASSERT_NE(server.key, nullptr);
    struct Case {
        std::optional<std::string> trusted;
        bool accepted;
    };
    for (const auto& c : {Case{std::nullopt, false}, Case{ed25519_fp, true}, Case{"", false},
                          Case{"sha256:LIG5Tc1Jz+scEnYfg3f3nicWwO5tMXgM2vytKNoNH6w", false},
                          Case{std::string(ed25519_fp) + "\n", false}, Case{std::string(ed25519_fp) + " ", false}}) {
        SCOPED_TRACE(c.trusted.value_or("(none)"));
        // seen starts as another text, so the last expectation shows the check overwrites it in
        // every case, accepted or not.
        TunnelHandler handler{c.trusted, "SHA256:an earlier key"};
        EXPECT_EQ(check_server_key(handler, server.key), c.accepted);
        EXPECT_EQ(handler.seen, ed25519_fp);
    }
}

TEST(SshHostKey, HandshakeFailureRecord)
{
    const std::string seen = ed25519_fp;
    const std::string unknown = "The authenticity of SSH host db.example can't be established.";
    const std::string changed =
        "The SSH host key for db.example has changed. This could mean someone is intercepting the connection.";
    struct Case {
        std::optional<std::string> trusted;
        std::optional<std::string> seen;
        std::string_view code;
        std::string message;
    };
    // A host-key code is expected only when a fingerprint was seen and trust differs from it: no
    // trust gives hostkey_unknown, any other trusted text gives hostkey_mismatch. A matching
    // trust, or no seen key, falls back to ssh_connect with the reason after "SSH: ".
    for (const auto& c : {
             Case{std::nullopt, seen, code::hostkey_unknown, unknown},
             Case{"", seen, code::hostkey_mismatch, changed},
             Case{"sha256:LIG5Tc1Jz+scEnYfg3f3nicWwO5tMXgM2vytKNoNH6w", seen, code::hostkey_mismatch, changed},
             Case{seen + "\n", seen, code::hostkey_mismatch, changed},
             Case{seen, seen, code::ssh_connect, "SSH: kex failed"},
             Case{std::nullopt, std::nullopt, code::ssh_connect, "SSH: kex failed"},
             Case{"SHA256:other", std::nullopt, code::ssh_connect, "SSH: kex failed"},
         }) {
        SCOPED_TRACE(c.trusted.value_or("(none)"));
        CoreError e = handshake_failure("db.example", TunnelHandler{c.trusted, c.seen}, "kex failed");
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        const bool hostkey = c.code == code::hostkey_unknown || c.code == code::hostkey_mismatch;
        // The fingerprint is expected on the error only with the two host-key codes.
        EXPECT_EQ(e.fingerprint, hostkey ? c.seen : std::nullopt);
    }
}

TEST(SshChannelText, RefusalReasonsAreNamed)
{
    struct Case {
        const char* libssh;
        const char* ours;
    };
    // The reason number in libssh's opening-failure text maps to names for 1 to 4, and any other
    // number shows as Unknown(n). Texts without that form, including a truncated "error (", pass
    // through unchanged.
    for (auto [libssh, ours] : {
             Case{"Channel opening failure: channel 43 error (1) open failed", "Failed to open channel (AdministrativelyProhibited)"},
             Case{"Channel opening failure: channel 43 error (2) Connection refused", "Failed to open channel (ConnectFailed)"},
             Case{"Channel opening failure: channel 1 error (3) x", "Failed to open channel (UnknownChannelType)"},
             Case{"Channel opening failure: channel 1 error (4) x", "Failed to open channel (ResourceShortage)"},
             Case{"Channel opening failure: channel 1 error (77) x", "Failed to open channel (Unknown(77))"},
             Case{"Socket error: disconnected", "Socket error: disconnected"},
             Case{"error (", "error ("},
         }) {
        EXPECT_EQ(channel_refusal_text(libssh), ours);
    }
    // A libssh connection message becomes an ssh_connect error with "SSH: " before it.
    EXPECT_EQ(error::from_ssh("Connection refused"),
              CoreError::make(code::ssh_connect, "SSH: Connection refused"));
}

}  // namespace
}  // namespace ovrin::ssh
