// Connecting to a real OpenSSH server: host-key trust, every login route and its errors.
#include "ssh/private_key.h"
#include "ssh/session.h"
#include "ssh/ssh_env.h"

#include <gtest/gtest.h>

#include <libssh/server.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>
#include <unistd.h>
#include <functional>
#include <thread>

namespace ovrin::ssh {
namespace {

using testing::env;

Result<std::shared_ptr<Session>> connect_with(const config::SshConfig& c, uint64_t timeout = 30)
{
    return testing::run(connect(c, timeout));
}

void expect_error(const Result<std::shared_ptr<Session>>& r, std::string_view code, const std::string& message)
{
    ASSERT_FALSE(r.ok()) << "connected, expected " << code;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
    if (code != ovrin::code::hostkey_unknown && code != ovrin::code::hostkey_mismatch) {
        EXPECT_FALSE(r.error().fingerprint.has_value());
    }
}

std::string rejected_login()
{
    return "SSH: the server rejected the login for " + env("OVRIN_SSH_USER") + "@" + env("OVRIN_SSH_HOST");
}

std::string unique_user()
{
    std::random_device rd;
    return "nobody" + std::to_string(rd() % 1000000000);
}

TEST(SshHostKey, UnknownAndMismatchCarryTheServersFingerprintForEveryKeyKind)
{
    OVRIN_REQUIRE_SSHD();
    struct Case {
        const char* port;
        const char* fingerprint;
    };
    // The main server offers all three kinds and libssh picks ed25519 first.
    for (auto [port, fp] : {Case{"OVRIN_SSH_PORT", "OVRIN_SSH_HOSTKEY_ED25519_FP"},
                            Case{"OVRIN_SSH_ECDSA_ONLY_PORT", "OVRIN_SSH_HOSTKEY_ECDSA_FP"},
                            Case{"OVRIN_SSH_RSA_ONLY_PORT", "OVRIN_SSH_HOSTKEY_RSA_FP"}}) {
        SCOPED_TRACE(port);
        auto c = testing::password_config();
        c.port = testing::port_of(port);
        const std::string expected = env(fp);
        ASSERT_EQ(expected.size(), 50u);

        c.trusted_host_key.reset();
        auto unknown = connect_with(c);
        expect_error(unknown, code::hostkey_unknown, "The authenticity of SSH host 127.0.0.1 can't be established.");
        if (!unknown.ok()) {
            EXPECT_EQ(unknown.error().fingerprint, expected);
        }

        for (std::string trusted : {std::string(""), env("OVRIN_SSH_HOSTKEY_ED25519_FP") == expected ? env("OVRIN_SSH_HOSTKEY_RSA_FP") : env("OVRIN_SSH_HOSTKEY_ED25519_FP"),
                                    "sha256" + expected.substr(6), expected + "\n", expected + " "}) {
            c.trusted_host_key = trusted;
            auto mismatch = connect_with(c);
            expect_error(mismatch, code::hostkey_mismatch,
                         "The SSH host key for 127.0.0.1 has changed. This could mean someone is intercepting the "
                         "connection.");
            if (!mismatch.ok()) {
                EXPECT_EQ(mismatch.error().fingerprint, expected);
            }
        }

        c.trusted_host_key = expected;
        auto trusted = connect_with(c);
        ASSERT_TRUE(trusted.ok()) << trusted.error().message;
    }
}

TEST(SshHostKey, NoLoginIsSentBeforeTheKeyMatched)
{
    OVRIN_REQUIRE_SSHD();
    const std::string log = env("OVRIN_SSH_LOG");
    ASSERT_FALSE(log.empty()) << "OVRIN_SSH_LOG not set";
    auto c = testing::password_config();
    c.user = unique_user();
    for (std::optional<std::string> trusted : {std::optional<std::string>(), std::optional<std::string>("SHA256:x")}) {
        c.trusted_host_key = trusted;
        auto r = connect_with(c);
        ASSERT_FALSE(r.ok());
    }
    // Neither key nor password: the host key matches, and still nothing is sent.
    c.trusted_host_key = env("OVRIN_SSH_HOSTKEY_ED25519_FP");
    c.password = "";
    c.private_key = " \n\t\u00a0\u2028\u3000\n";
    expect_error(connect_with(c), code::ssh_auth, "SSH: the server rejected the login for " + c.user + "@127.0.0.1");

    // sshd names an unknown user as soon as a login request for it arrives; it writes its
    // log after the connection is gone, so a login that is sent is waited for first.
    auto sent = testing::password_config();
    sent.user = unique_user();
    expect_error(connect_with(sent), code::ssh_auth, "SSH: the server rejected the login for " + sent.user + "@127.0.0.1");
    bool logged = false;
    for (int i = 0; i < 400 && !logged; ++i) {
        logged = testing::read_file(log).find(sent.user) != std::string::npos;
        if (!logged)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(testing::read_file(log).find(c.user), std::string::npos);
}

TEST(SshLogin, PasswordAndEveryKeyFormatPlainOrEncrypted)
{
    OVRIN_REQUIRE_SSHD();
    auto r = connect_with(testing::password_config());
    ASSERT_TRUE(r.ok()) << r.error().message;

    for (const char* name : {"ed25519.openssh", "ecdsa.openssh", "ecdsa.pem", "ecdsa.pkcs8", "rsa.openssh", "rsa.pem",
                             "rsa.pkcs8"}) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(name) + (encrypted ? ".enc" : ""));
            auto c = testing::server_config();
            c.private_key = testing::key_text(std::string(name) + (encrypted ? ".enc" : ""));
            ASSERT_FALSE(c.private_key->empty());
            if (encrypted)
                c.passphrase = env("OVRIN_SSH_PASSPHRASE");
            c.password = "not the password";  // never needed once the key is accepted
            auto s = connect_with(c);
            EXPECT_TRUE(s.ok()) << s.error().code << " " << s.error().message;
        }
    }
}

TEST(SshLogin, KeyThatCannotBeReadStopsTheLogin)
{
    OVRIN_REQUIRE_SSHD();
    for (const char* name : {"ed25519.openssh.enc", "ecdsa.pem.enc", "rsa.pkcs8.enc", "rsa.pem.enc"}) {
        SCOPED_TRACE(name);
        auto c = testing::password_config();  // a good password is not tried after an unreadable key
        c.private_key = testing::key_text(name);
        for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
            c.passphrase = none;
            expect_error(connect_with(c), code::ssh_key_passphrase, "The SSH key is protected by a passphrase");
        }
        c.passphrase = "wrong " + env("OVRIN_SSH_PASSPHRASE");
        auto wrong = connect_with(c);
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(wrong.error().code, code::ssh_key);
        EXPECT_EQ(wrong.error().message.rfind("Could not read the SSH key: ", 0), 0u) << wrong.error().message;
        EXPECT_NE(wrong.error().message.find("decrypt"), std::string::npos);
        EXPECT_NE(wrong.error().message.find("passphrase"), std::string::npos);
    }
    auto c = testing::password_config();
    c.private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n";
    auto garbage = connect_with(c);
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().code, code::ssh_key);
    EXPECT_EQ(garbage.error().message.find("encrypted"), std::string::npos);
}

// A key whose passphrase is stretched further than reading it can afford is refused before
// anything is decrypted (reading it would hold a network thread for days): an OpenSSH key of
// 2^32-1 bcrypt rounds, and a PKCS#8 key of 10^9 PBKDF2 iterations. The refusal does not read
// as a wrong passphrase, which the front end would ask for again. The keys as made read.
TEST(SshKey, AKeyStretchedTooFarIsRefusedBeforeItIsDecrypted)
{
    OVRIN_REQUIRE_SSHD();
    const std::string passphrase = env("OVRIN_SSH_PASSPHRASE");
    ASSERT_TRUE(read_private_key(testing::key_text("ed25519.openssh.enc"), passphrase).ok());

    // The OpenSSH key with its rounds field, the last four bytes of the KDF options, set high.
    const std::string text = testing::key_text("ed25519.openssh.enc");
    const size_t from = text.find('\n') + 1;
    const size_t to = text.find("-----END");
    std::string base64;
    for (size_t i = from; i < to; ++i)
        if (text[i] != '\n')
            base64 += text[i];
    std::string body(base64.size(), '\0');
    body.resize(static_cast<size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(body.data()),
                                                    reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()))));
    const size_t bcrypt = body.find("bcrypt");
    ASSERT_NE(bcrypt, std::string::npos);
    // "bcrypt", the options' length, the salt's length and 16 bytes of salt, then the rounds.
    const size_t rounds = bcrypt + 6 + 4 + 4 + 16;
    ASSERT_EQ(body.substr(rounds, 4), std::string("\0\0\0\x10", 4)) << "OpenSSH's default of 16 rounds";
    body.replace(rounds, 4, "\xff\xff\xff\xff");
    std::string encoded(body.size() * 2 + 4, '\0');
    encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                       reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()))));
    const std::string slow_openssh = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + encoded + "\n-----END OPENSSH PRIVATE KEY-----\n";

    // A PKCS#8 key whose parameters ask for 10^9 iterations; its contents are never reached.
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(X509_SIG_new(), X509_SIG_free);
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &digest);
    unsigned char salt[16] = {1};
    X509_ALGOR* slow = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1'000'000'000, salt, sizeof salt, nullptr, NID_hmacWithSHA256);
    ASSERT_TRUE(slow);
    ASSERT_EQ(slow->parameter->type, V_ASN1_SEQUENCE);
    ASSERT_EQ(X509_ALGOR_set0(algorithm, OBJ_dup(slow->algorithm), V_ASN1_SEQUENCE, ASN1_STRING_dup(slow->parameter->value.sequence)), 1);
    X509_ALGOR_free(slow);
    ASSERT_EQ(ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16), 1);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    ASSERT_EQ(PEM_write_bio_PKCS8(bio.get(), sig.get()), 1);
    char* written = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &written);
    const std::string slow_pkcs8(written, static_cast<size_t>(size));

    const struct {
        const std::string& text;
        std::string refusal;
    } cases[] = {
        {slow_openssh, "Could not read the SSH key: its key is stretched with 4294967295 bcrypt rounds, more than the 1000 this program runs"},
        {slow_pkcs8, "Could not read the SSH key: its key is stretched with 1000000000 iterations, more than the 10000000 this program runs"},
    };
    for (const auto& c : cases) {
        for (const std::optional<std::string>& given : {std::optional<std::string>(passphrase), std::optional<std::string>()}) {
            auto read = read_private_key(c.text, given);
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().code, code::ssh_key);
            EXPECT_EQ(read.error().message, c.refusal);
            EXPECT_EQ(read.error().message.find("passphrase"), std::string::npos);
            EXPECT_EQ(read.error().message.find("decrypt"), std::string::npos);
        }
    }
}

TEST(SshLogin, RejectedLogins)
{
    OVRIN_REQUIRE_SSHD();
    auto wrong_password = testing::password_config();
    wrong_password.password = "wrong";
    expect_error(connect_with(wrong_password), code::ssh_auth, rejected_login());

    auto unknown_key = testing::server_config();
    unknown_key.private_key = testing::key_text("unauthorized");
    expect_error(connect_with(unknown_key), code::ssh_auth, rejected_login());

    // A rejected key falls back to the password.
    unknown_key.password = env("OVRIN_SSH_PASSWORD");
    auto fallback = connect_with(unknown_key);
    EXPECT_TRUE(fallback.ok()) << fallback.error().message;
}

TEST(SshLogin, EveryUserNameIsSentAsWritten)
{
    OVRIN_REQUIRE_SSHD();
    // Names sshd takes (machine and domain accounts among them): each reaches the server's
    // login check, which knows none of these users.
    for (const std::string& name : {unique_user() + "$", "CORP\\" + unique_user(), "-o" + unique_user(),
                                    unique_user() + "(x);'y'|&", "\u00f8" + unique_user()}) {
        SCOPED_TRACE(name);
        auto c = testing::password_config();
        c.user = name;
        expect_error(connect_with(c), code::ssh_auth, "SSH: the server rejected the login for " + name + "@127.0.0.1");
    }
}

TEST(SshLogin, KeyboardInteractiveAnswersWithThePassword)
{
    OVRIN_REQUIRE_SSHD();
    auto c = testing::password_config();
    c.port = testing::port_of("OVRIN_SSH_KBDINT_PORT");
    auto ok = connect_with(c);
    EXPECT_TRUE(ok.ok()) << ok.error().message;

    c.password = "wrong";
    expect_error(connect_with(c), code::ssh_auth, rejected_login());
}

// An SSH server (libssh's server side, the fixture's ed25519 host key) that refuses every
// key and password and runs keyboard-interactive by a script: one information request per entry,
// with that many prompts, then success or failure. It records what the client answered.
class InteractiveServer {
public:
    InteractiveServer(std::vector<int> rounds, bool succeed) : rounds_(std::move(rounds)), succeed_(succeed)
    {
        const std::string key = env("OVRIN_SSH_HOSTKEY_DIR") + "/host_ed25519";
        unsigned int any_port = 0;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &any_port);
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
        if (ssh_bind_listen(bind_) != SSH_OK) {
            ADD_FAILURE() << "cannot listen: " << ssh_get_error(bind_);
            return;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~InteractiveServer()
    {
        ::shutdown(ssh_bind_get_fd(bind_), SHUT_RDWR);  // wakes the blocking accept
        if (thread_.joinable())
            thread_.join();
        ssh_bind_free(bind_);
    }
    uint16_t port() const { return port_; }
    int passwords()
    {
        std::lock_guard lock(mutex_);
        return passwords_;
    }
    int public_keys()
    {
        std::lock_guard lock(mutex_);
        return public_keys_;
    }
    // The answers of each reply to an information request.
    std::vector<std::vector<std::string>> replies()
    {
        std::lock_guard lock(mutex_);
        return replies_;
    }

private:
    void serve()
    {
        for (;;) {
            ssh_session session = ssh_new();
            if (ssh_bind_accept(bind_, session) != SSH_OK) {
                ssh_free(session);
                return;
            }
            ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
            if (ssh_handle_key_exchange(session) == SSH_OK)
                converse(session);
            ssh_disconnect(session);
            ssh_free(session);
        }
    }

    void converse(ssh_session session)
    {
        size_t round = 0;
        while (ssh_message message = ssh_message_get(session)) {
            const bool auth = ssh_message_type(message) == SSH_REQUEST_AUTH;
            const int method = auth ? ssh_message_subtype(message) : 0;
            if (method == SSH_AUTH_METHOD_INTERACTIVE) {
                if (ssh_message_auth_kbdint_is_response(message)) {
                    std::vector<std::string> answers;
                    for (int i = 0; i < ssh_userauth_kbdint_getnanswers(session); ++i)
                        answers.emplace_back(ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i)));
                    std::lock_guard lock(mutex_);
                    replies_.push_back(std::move(answers));
                }
                if (round < rounds_.size()) {
                    const int count = rounds_[round++];
                    std::vector<const char*> prompts(static_cast<size_t>(count), "Code: ");
                    std::vector<char> echo(static_cast<size_t>(count), 0);
                    ssh_message_auth_interactive_request(message, "", "", static_cast<unsigned>(count), prompts.data(),
                                                         echo.data());
                } else if (succeed_) {
                    ssh_message_auth_reply_success(message, 0);
                } else {
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
                    ssh_message_reply_default(message);
                }
            } else {
                if (method == SSH_AUTH_METHOD_PASSWORD || method == SSH_AUTH_METHOD_PUBLICKEY) {
                    std::lock_guard lock(mutex_);
                    ++(method == SSH_AUTH_METHOD_PASSWORD ? passwords_ : public_keys_);
                }
                if (auth)
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }

    const std::vector<int> rounds_;
    const bool succeed_;
    ssh_bind bind_ = ssh_bind_new();
    uint16_t port_ = 0;
    std::mutex mutex_;
    int passwords_ = 0;
    int public_keys_ = 0;
    std::vector<std::vector<std::string>> replies_;
    std::thread thread_;
};

TEST(SshLogin, KeyboardInteractiveRoundsAfterARefusedKeyAndPassword)
{
    OVRIN_REQUIRE_SSHD();
    using Replies = std::vector<std::vector<std::string>>;
    const std::string pw = "pass word";
    struct Case {
        std::vector<int> rounds;
        bool succeed;
        bool with_key;
        bool logged_in;
        Replies replies;
    };
    for (const auto& c : {
             Case{{1}, true, false, true, {{pw}}},
             Case{{1}, true, true, true, {{pw}}},
             Case{{2, 0}, true, false, true, {{pw, pw}, {}}},
             Case{{}, true, false, true, {}},
             Case{{1}, false, false, false, {{pw}}},
             Case{{1, 1, 1}, true, false, true, {{pw}, {pw}, {pw}}},
             // A fourth request gets no answer.
             Case{{1, 1, 1, 1}, true, true, false, {{pw}, {pw}, {pw}}},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.rounds) + (c.succeed ? " then success" : " then failure"));
        InteractiveServer server(c.rounds, c.succeed);
        auto config = testing::server_config();
        config.port = server.port();
        config.password = pw;
        if (c.with_key)
            config.private_key = testing::key_text("ed25519.openssh");
        auto r = connect_with(config, 30);
        if (c.logged_in) {
            EXPECT_TRUE(r.ok()) << r.error().message;
        } else {
            expect_error(r, code::ssh_auth,
                         "SSH: the server rejected the login for " + config.user + "@" + config.host);
        }
        r = Result<std::shared_ptr<Session>>(CoreError::make(code::internal, ""));  // let the session go first
        EXPECT_EQ(server.public_keys(), c.with_key ? 1 : 0);
        EXPECT_EQ(server.passwords(), 1);
        EXPECT_EQ(server.replies(), c.replies);
    }
}

TEST(SshConnect, StalledServerIsBoundByTheTimeLimit)
{
    OVRIN_REQUIRE_SSHD();
    auto c = testing::password_config();
    c.port = testing::port_of("OVRIN_SSH_STALLED_PORT");
    expect_error(connect_with(c, 1), code::ssh_connect,
                 "SSH: timed out connecting to 127.0.0.1:" + env("OVRIN_SSH_STALLED_PORT"));
}

// Takes one connection on a port of its own and serves it on a thread of its own; the real
// SSH server's replies can be relayed to the client on another. When it goes, both sockets are
// shut down and both threads joined.
class OneConnectionServer {
public:
    OneConnectionServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {}
    ~OneConnectionServer() { stop(); }
    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

protected:
    void start(std::function<void()> serve) { thread_ = std::thread(std::move(serve)); }
    // Ends the serving; each server calls it first when it goes, while its serving still has
    // the whole server.
    void stop()
    {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        for (int fd : {client_.load(), server_.load()})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (upstream_.joinable())
            upstream_.join();
        for (int fd : {client_.exchange(-1), server_.exchange(-1)})
            if (fd >= 0)
                ::close(fd);
    }

    // False when no client came.
    bool accept_client()
    {
        asio::error_code ec;
        asio::ip::tcp::socket peer(io_);
        acceptor_.accept(peer, ec);
        if (ec)
            return false;
        client_ = peer.release();
        return true;
    }
    // Connects to the real SSH server and relays its bytes to the client.
    bool relay_from_ssh()
    {
        asio::error_code ec;
        asio::ip::tcp::socket ssh(io_);
        ssh.connect({asio::ip::make_address("127.0.0.1"), testing::port_of("OVRIN_SSH_PORT")}, ec);
        if (ec)
            return false;
        server_ = ssh.release();
        upstream_ = std::thread([this] { pipe(server_, client_); });
        return true;
    }
    // Reads and drops what the client sends until it goes.
    void drain_client() const
    {
        char sink[4096];
        while (::read(client_, sink, sizeof sink) > 0) {
        }
    }

    static bool write_all(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    static bool read_exact(int fd, char* p, size_t n)
    {
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static void pipe(int from, int to)
    {
        char buf[16384];
        for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;)
            if (!write_all(to, buf, static_cast<size_t>(n)))
                return;
    }

    std::atomic<int> client_{-1};
    std::atomic<int> server_{-1};

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::thread upstream_;
};

// A server that greets with other lines before any version (RFC 4253 allows such lines): a
// number of them, or lines without end; then silence, or the real SSH server's own bytes.
class GreetingServer : public OneConnectionServer {
public:
    static constexpr int endless = -1;

    GreetingServer(int lines, bool then_relay)
    {
        start([this, lines, then_relay] { serve(lines, then_relay); });
    }
    ~GreetingServer() { stop(); }

private:
    void serve(int lines, bool then_relay)
    {
        if (!accept_client())
            return;
        const std::string line = "Welcome: " + std::string(90, '.') + "\r\n";
        for (int i = 0; lines == endless || i < lines; ++i)
            if (!write_all(client_, line.data(), line.size()))
                return;
        if (!then_relay) {
            drain_client();
            return;
        }
        if (relay_from_ssh())
            pipe(client_, server_);
    }
};

double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(SshConnect, LinesBeforeTheVersionAreBoundedAndWaitedForWithoutBurningACore)
{
    OVRIN_REQUIRE_SSHD();
    struct Case {
        const char* what;
        int lines;
        bool then_relay;
        uint64_t timeout;
        const char* error;  // after "SSH: ", with PORT for the port; nullptr when the login succeeds
    };
    for (const auto& c : {
             Case{"lines without end", GreetingServer::endless, false, 4,
                  "the server at 127.0.0.1:PORT sent no SSH version: more than 64 KiB of other text came first"},
             Case{"a few lines, then silence", 20, false, 1,
                  "timed out connecting to 127.0.0.1:PORT: the server sent no SSH version"},
             Case{"many lines, then a real server", 400, true, 30, nullptr},
         }) {
        SCOPED_TRACE(c.what);
        GreetingServer server(c.lines, c.then_relay);
        auto config = testing::password_config();
        config.port = server.port();
        const double cpu_before = process_cpu_seconds();
        auto r = connect_with(config, c.timeout);
        const double cpu = process_cpu_seconds() - cpu_before;
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error().message;
            continue;
        }
        std::string message = std::string("SSH: ") + c.error;
        message.replace(message.find("PORT"), 4, std::to_string(server.port()));
        expect_error(r, code::ssh_connect, message);
        // The server's side counts too, and it sends only as fast as it is read: reading lines
        // until the time limit keeps both busy the whole time.
        EXPECT_LT(cpu, 0.25 * static_cast<double>(c.timeout)) << "CPU seconds spent while waiting " << c.timeout << " s";
    }
}

// Relays one connection to the SSH server until the client's NEWKEYS, then drops whatever
// the client sends: the key exchange completes, the login never gets an answer.
class SilentAfterKeyExchange : public OneConnectionServer {
public:
    SilentAfterKeyExchange()
    {
        start([this] { serve(); });
    }
    ~SilentAfterKeyExchange() { stop(); }

private:
    void serve()
    {
        if (!accept_client() || !relay_from_ssh())
            return;
        // The identification line, then plain packets up to and including NEWKEYS (21).
        std::string line;
        for (char c; line.empty() || line.back() != '\n';) {
            if (!read_exact(client_, &c, 1))
                return;
            line += c;
        }
        if (!write_all(server_, line.data(), line.size()))
            return;
        for (;;) {
            unsigned char head[6];
            if (!read_exact(client_, reinterpret_cast<char*>(head), sizeof head))
                return;
            uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
            std::string packet(reinterpret_cast<char*>(head), sizeof head);
            packet.resize(4 + length);
            if (!read_exact(client_, packet.data() + sizeof head, 4 + length - sizeof head))
                return;
            if (!write_all(server_, packet.data(), packet.size()))
                return;
            if (head[5] == 21)
                break;
        }
        drain_client();
    }
};

TEST(SshConnect, LoginIsBoundByTheTimeLimitToo)
{
    OVRIN_REQUIRE_SSHD();
    SilentAfterKeyExchange relay;
    auto c = testing::password_config();
    c.port = relay.port();
    // Long enough for the key exchange on a busy machine; the login then gets as long again.
    expect_error(connect_with(c, 5), code::ssh_connect,
                 "SSH: timed out logging in to 127.0.0.1:" + std::to_string(relay.port()));
}

TEST(SshConnect, UnreachableServerIsAnSshConnectError)
{
    OVRIN_REQUIRE_SSHD();
    uint16_t closed_port;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = a.local_endpoint().port();
    }
    auto c = testing::password_config();
    c.port = closed_port;
    auto refused = connect_with(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, code::ssh_connect);
    EXPECT_EQ(refused.error().message.rfind("SSH: ", 0), 0u);
    EXPECT_NE(refused.error().message.find("refused"), std::string::npos) << refused.error().message;
    EXPECT_FALSE(refused.error().fingerprint);

    // Something that is not an SSH server answers.
    {
        asio::io_context io;
        asio::ip::tcp::acceptor not_ssh(io, {asio::ip::make_address("127.0.0.1"), 0});
        std::thread answer([&] {
            asio::ip::tcp::socket peer(io);
            not_ssh.accept(peer);
            asio::write(peer, asio::buffer(std::string("HTTP/1.0 400 Bad Request\r\n\r\n")));
        });
        auto other = testing::password_config();
        other.port = not_ssh.local_endpoint().port();
        auto spoken = connect_with(other);
        answer.join();
        ASSERT_FALSE(spoken.ok());
        EXPECT_EQ(spoken.error().code, code::ssh_connect);
        EXPECT_EQ(spoken.error().message.rfind("SSH: ", 0), 0u);
        EXPECT_GT(spoken.error().message.size(), 5u);
        EXPECT_FALSE(spoken.error().fingerprint);
    }

    c.host = "no-such-host.invalid";
    auto unresolved = connect_with(c);
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error().code, code::ssh_connect);
    EXPECT_NE(unresolved.error().message.find("no-such-host.invalid"), std::string::npos);
}

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// libssh never closes a socket it was handed: every session, logged in or refused, must
// give its socket back, or a day of reconnects runs the process out of descriptors.
TEST(SshConnect, EverySessionGivesItsSocketBack)
{
    OVRIN_REQUIRE_SSHD();
    constexpr int rounds = 12;
    // One round first, so whatever the runtime opens once is already there.
    ASSERT_TRUE(connect_with(testing::password_config()).ok());
    const size_t before = open_descriptors();
    for (int i = 0; i < rounds; ++i) {
        auto session = connect_with(testing::password_config());
        ASSERT_TRUE(session.ok()) << session.error().message;
        if (i % 2 == 0)
            disconnect(*session.value());  // the goodbye path; the others end on release
        auto mistrusted = testing::password_config();
        mistrusted.trusted_host_key = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        EXPECT_EQ(connect_with(mistrusted).error().code, code::hostkey_mismatch);
    }
    EXPECT_LT(open_descriptors(), before + 3) << "sockets to the SSH server were left open";
}

TEST(SshConnect, TextsWithANulAreRefusedBeforeAnythingIsSent)
{
    // No server needed: nothing may reach the network with a text that a C string would cut.
    struct Case {
        void (*spoil)(config::SshConfig&);
        std::string_view code;
        const char* message;
    };
    using namespace std::string_literals;
    for (const auto& c : {
             Case{[](config::SshConfig& s) { s.host = "127.0.0.1\0evil"s; }, code::ssh_connect,
                  "SSH: the host name contains a NUL character"},
             Case{[](config::SshConfig& s) { s.user = "root\0me"s; }, code::ssh_connect,
                  "SSH: the user name contains a NUL character"},
             Case{[](config::SshConfig& s) { s.password = "a\0b"s; }, code::ssh_connect,
                  "SSH: the password contains a NUL character"},
             Case{[](config::SshConfig& s) { s.passphrase = "\0"s; }, code::ssh_connect,
                  "SSH: the passphrase contains a NUL character"},
             Case{[](config::SshConfig& s) { s.private_key = "-----BEGIN\0"s; }, code::ssh_key,
                  "Could not read the SSH key: the key text contains a NUL character"},
         }) {
        SCOPED_TRACE(c.message);
        config::SshConfig s;
        s.host = "127.0.0.1";
        s.port = 1;
        s.user = "u";
        c.spoil(s);
        expect_error(connect_with(s), c.code, c.message);
    }
}

}  // namespace
}  // namespace ovrin::ssh
