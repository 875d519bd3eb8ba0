#include "ssh/session.h"

#include "runtime/runtime.h"
#include "ssh/host_key.h"
#include "ssh/private_key.h"
#include "ssh/ssh_error.h"
#include "utf8/white_space.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive lives here, though clients use it too

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <fcntl.h>
#include <mutex>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ovrin::ssh {

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;
using Stream = asio::generic::stream_protocol::socket;

constexpr auto keepalive_interval = std::chrono::seconds(30);
constexpr int keepalive_max_unanswered = 4;
constexpr size_t chunk_size = 32 * 1024;
constexpr int polls_per_pump = 64;  // bounds one turn so other work on the runtime gets its go
// A turn that read less than this is acknowledged at once; after more, once nothing else has
// come for pause_ack_after.
constexpr uint64_t quick_ack_below = 16 * 1024;
constexpr auto pause_ack_after = std::chrono::milliseconds(1);
// A server may send other lines before its version, and libssh reads any number of them: a
// server that sends nothing else would be read, a core busy, until the time limit. This much
// is more than any greeting real servers put first.
constexpr uint64_t before_version_limit = 64 * 1024;

Clock::time_point deadline_after(uint64_t seconds)
{
    constexpr uint64_t cap = uint64_t{1} << 31;
    return Clock::now() + std::chrono::seconds(std::clamp<uint64_t>(seconds, 1, cap));
}

bool is_blank(const std::string& text) { return utf8::trim_white_space(text).empty(); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// libssh and the resolver read C strings: a NUL would cut a text short and name another
// host, user or password than the one given.
Status refuse_nul(const config::SshConfig& config)
{
    auto refused = [](std::string_view what) {
        return error::from_ssh(std::string("the ") + std::string(what) + " contains a NUL character");
    };
    if (has_nul(config.host))
        return refused("host name");
    if (has_nul(config.user))
        return refused("user name");
    if (config.password && has_nul(*config.password))
        return refused("password");
    if (config.passphrase && has_nul(*config.passphrase))
        return refused("passphrase");
    if (config.private_key && has_nul(*config.private_key)) {
        return CoreError::make(code::ssh_key, "Could not read the SSH key: the key text contains a NUL character");
    }
    return ok_status();
}

// Shows the server's host key to the handler; false when there is no key to show or the
// handler refuses it.
bool check_session_key(TunnelHandler& handler, ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr)
        return false;
    bool accepted = check_server_key(handler, key);
    ssh_key_free(key);
    return accepted;
}

// Runs `work` on the session's strand. co_spawn wants a result it can default-construct.
template <class T>
asio::awaitable<T> on_strand(Strand strand, asio::awaitable<T> work)
{
    auto boxed = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    auto result = co_await asio::co_spawn(strand, boxed(std::move(work)), asio::use_awaitable);
    co_return std::move(*result);
}

// One direct channel: the libssh channel and our end of the socket pair whose other end
// the caller holds. Bytes are moved one batch at a time each way, so the SSH windows and
// the socket buffers give back-pressure in both directions. Towards the owner a batch is
// all the channel holds: libssh opens its window again on every read as if nothing were
// left, so a read that left bytes behind would let the server send ever further ahead.
struct Channel {
    Channel(Strand& strand, int fd) : local(strand, asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fd) {}

    ssh_channel ch = nullptr;
    Stream local;
    std::vector<char> to_server = std::vector<char>(chunk_size);
    size_t to_server_off = 0;
    size_t to_server_len = 0;
    std::vector<char> to_owner;  // grows to what the window lets the channel hold
    bool reading = false;
    bool writing = false;
    bool owner_done = false;   // the owner shut down or closed its end
    bool server_done = false;  // the server sent EOF or closed the channel
};

// A channel whose opening outlived its caller's time limit: closed as soon as the server answers.
struct Abandoned {
    ssh_channel ch;
    std::string host;
    uint16_t port;
};

}  // namespace

// The session itself. Everything that touches libssh runs on `strand`: libssh is used
// non-blocking, and its socket's readiness, our channel ends and the keep-alive timer all
// lead to `pump`, which lets libssh make progress and wakes the operations waiting on it.
class Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(asio::io_context& io) : io_(io), strand_(asio::make_strand(io)), socket_(strand_), keepalive_(strand_), pause_(strand_) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() { release_libssh(false); }

    Strand& strand() { return strand_; }

    asio::awaitable<Result<std::shared_ptr<Session>>> connect(config::SshConfig config, uint64_t timeout_seconds);
    asio::awaitable<Result<Stream>> open_channel(std::string host, uint16_t port, uint64_t timeout_seconds);
    // Ends the session, saying goodbye to the server first when `say_goodbye`.
    void end(bool say_goodbye);
    // The same from any thread. A thread outside the runtime waits for it (it never blocks
    // on the network), so nothing of the session is still running when its caller goes on;
    // a runtime worker only hands it over, as it must not wait on its own runtime.
    void end_on_strand(bool say_goodbye);
    // Why the session ended on its own, when the user must hear of it.
    std::optional<CoreError> failure() const;

private:
    asio::awaitable<Status> connect_tcp(const config::SshConfig& config, Clock::time_point deadline);
    Status start_libssh(const config::SshConfig& config);
    asio::awaitable<Result<bool>> log_in(const config::SshConfig& config, Clock::time_point deadline);
    asio::awaitable<Result<bool>> log_in_interactive(const config::SshConfig& config, Clock::time_point deadline);

    // Calls `call` until it stops answering `again`; nullopt when the deadline passed first.
    template <class Call>
    asio::awaitable<std::optional<int>> retry(Call call, int again, Clock::time_point deadline);
    // Waits for progress of the session; false when the deadline passed first.
    asio::awaitable<bool> await_progress(Clock::time_point deadline);

    void after_call();
    // libssh reports how far an exchange of keys has come.
    static void on_exchange_status(void* self, float status);
    // False, having recorded the failure, when a key exchange since the connect was signed
    // by another key than the one trusted then.
    bool exchanges_trusted();
    void schedule_pump(bool socket_event);
    void pump(bool socket_event);
    void wake_waiters();
    void arm_socket_waits();
    void acknowledge(uint64_t came);
    void acknowledge_now();
    bool socket_ready();
    bool alive();
    void serve_abandoned();
    void serve_channels();
    void serve(const std::shared_ptr<Channel>& c);
    void start_owner_read(const std::shared_ptr<Channel>& c);
    void start_owner_write(const std::shared_ptr<Channel>& c, size_t n);
    void finish(const std::shared_ptr<Channel>& c);
    void arm_keepalive();
    void on_keepalive_timer();
    void release_libssh(bool say_goodbye);

    asio::io_context& io_;
    Strand strand_;
    asio::ip::tcp::socket socket_;  // libssh reads and writes a duplicate; we only wait on this one
    asio::steady_timer keepalive_;
    asio::steady_timer pause_;  // acknowledges what came once a long reply pauses
    ssh_session ssh_ = nullptr;
    int libssh_fd_ = -1;  // libssh's duplicate of socket_
    struct stat libssh_socket_ {};
    ssh_event event_ = nullptr;
    ssh_counter_struct counter_{};
    ssh_callbacks_struct callbacks_{};
    std::string host_;
    std::optional<std::string> trusted_host_key_;
    bool trust_settled_ = false;  // the connect's own check of the key passed
    bool exchanging_ = false;     // a key exchange runs: nothing of the channels' owners goes out
    bool exchanged_ = false;      // a key exchange finished whose key is not checked yet
    bool failed_ = false;         // failure_ is set
    mutable std::mutex failure_mutex_;
    std::optional<CoreError> failure_;  // guarded by failure_mutex_; read from other threads
    uint64_t seen_in_ = 0;
    uint64_t seen_out_ = 0;
    bool activity_ = false;
    bool open_ = false;
    bool ended_ = false;
    bool lost_ = false;  // the connection to the server is gone; channels hand over what they hold
    bool pump_posted_ = false;
    bool read_armed_ = false;
    bool write_armed_ = false;
    std::vector<asio::steady_timer*> waiters_;
    std::vector<std::shared_ptr<Channel>> channels_;
    std::vector<Abandoned> abandoned_;
    Clock::time_point last_data_{};
    Clock::time_point last_keepalive_{};
    int unanswered_ = 0;
};

class Session {
public:
    explicit Session(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // The last holder let go: the session ends on its own strand, whichever thread this is.
    ~Session() { core_->end_on_strand(false); }
    const std::shared_ptr<Core>& core() const { return core_; }

private:
    std::shared_ptr<Core> core_;
};

// ---- waiting -------------------------------------------------------------------------

template <class Call>
asio::awaitable<std::optional<int>> Core::retry(Call call, int again, Clock::time_point deadline)
{
    for (;;) {
        int rc = call();
        after_call();
        if (failed_)
            co_return std::nullopt;
        if (rc != again)
            co_return rc;
        if (!co_await await_progress(deadline))
            co_return std::nullopt;
    }
}

asio::awaitable<bool> Core::await_progress(Clock::time_point deadline)
{
    if (Clock::now() >= deadline)
        co_return false;
    asio::steady_timer timer(strand_, deadline);
    waiters_.push_back(&timer);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::erase(waiters_, &timer);
    co_return ec == asio::error::operation_aborted&& Clock::now() < deadline;
}

void Core::wake_waiters()
{
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto* timer : waiters)
        timer->cancel();
}

// An operation's call may have read or written on the socket: let the others see it.
void Core::after_call()
{
    if (!exchanges_trusted() || counter_.in_bytes != seen_in_ || counter_.out_bytes != seen_out_)
        schedule_pump(false);
}

void Core::on_exchange_status(void* self, float status)
{
    auto& core = *static_cast<Core*>(self);
    core.exchanging_ = status < 1.0f;
    if (status >= 1.0f)
        core.exchanged_ = true;
}

// libssh checks the server's key at the first exchange only (and we check it before the
// login); a later one, which either side may start at any time, it takes whatever key signs
// it. Each finished exchange is checked here, right after the libssh call that finished it:
// the session ends with the mismatch error before anything under the new keys reaches a
// channel's owner.
bool Core::exchanges_trusted()
{
    if (failed_)
        return false;
    if (!std::exchange(exchanged_, false) || !trust_settled_)
        return true;
    TunnelHandler handler{trusted_host_key_, std::nullopt};
    if (check_session_key(handler, ssh_))
        return true;
    std::lock_guard lock(failure_mutex_);
    failure_ = handshake_failure(host_, handler, "the server's host key could not be read after a new key exchange");
    failed_ = true;
    return false;
}

std::optional<CoreError> Core::failure() const
{
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void Core::schedule_pump(bool socket_event)
{
    if (pump_posted_ || ended_ || !ssh_)
        return;
    pump_posted_ = true;
    asio::post(strand_, [self = shared_from_this(), socket_event] {
        self->pump_posted_ = false;
        self->pump(socket_event);
    });
}

void Core::pump(bool socket_event)
{
    if (ended_ || !ssh_)
        return;
    if (event_) {
        for (int i = 0; i < polls_per_pump && ssh_event_dopoll(event_, 0) == SSH_OK; ++i) {
        }
        acknowledge(counter_.in_bytes - seen_in_);
    }
    if (open_ && !exchanges_trusted()) {
        end(false);
        return;
    }
    if (open_) {
        serve_abandoned();
        serve_channels();
    }
    const bool data_arrived = counter_.in_bytes != seen_in_;
    const bool moved = data_arrived || counter_.out_bytes != seen_out_ || activity_;
    if (data_arrived) {
        last_data_ = Clock::now();
        unanswered_ = 0;
    }
    seen_in_ = counter_.in_bytes;
    seen_out_ = counter_.out_bytes;
    activity_ = false;

    if (open_ && !alive())
        lost_ = true;
    if (lost_) {
        // What the channels still hold goes to their owners first; their writes pump again.
        wake_waiters();
        if (channels_.empty())
            end(false);
        return;
    }
    if (moved || socket_event)
        wake_waiters();
    arm_socket_waits();
    // The reactor reports readiness edges only; what was already there when the waits
    // were armed is found here.
    if (moved && socket_ready())
        schedule_pump(true);
}

void Core::arm_socket_waits()
{
    if (!read_armed_) {
        read_armed_ = true;
        socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
            self->read_armed_ = false;
            if (!ec)
                self->pump(true);
        });
    }
    if (!write_armed_ && (ssh_get_poll_flags(ssh_) & SSH_WRITE_PENDING)) {
        write_armed_ = true;
        socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const asio::error_code& ec) {
            self->write_armed_ = false;
            if (!ec)
                self->pump(true);
        });
    }
}

// A server that sends a forwarded reply's pieces with Nagle's algorithm on holds each until the
// one before is acknowledged, and the kernel delays our acknowledgements by up to 40 ms: a short
// reply, the end of a long one and the answer to a cancel would each wait that long. A short
// turn is acknowledged at once. While a long reply flows the kernel's own acknowledgements keep
// it going, and one more per turn costs both sides a packet and a wake-up each: it gets
// acknowledged when it pauses.
void Core::acknowledge(uint64_t came)
{
    if (came == 0)
        return;
    if (came < quick_ack_below) {
        acknowledge_now();
        return;
    }
    pause_.expires_after(pause_ack_after);
    pause_.async_wait([self = shared_from_this(), seen = counter_.in_bytes](const asio::error_code& ec) {
        if (!ec && self->counter_.in_bytes == seen)
            self->acknowledge_now();
    });
}

void Core::acknowledge_now()
{
    if (ended_ || !socket_.is_open())
        return;
    // The kernel leaves quick acknowledgement by itself, so it is asked for each time.
    int one = 1;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool Core::socket_ready()
{
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (ssh_get_poll_flags(ssh_) & SSH_WRITE_PENDING)
        p.events |= POLLOUT;
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

bool Core::alive()
{
    return ssh_is_connected(ssh_) && (ssh_get_status(ssh_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

// ---- connect and log in --------------------------------------------------------------

asio::awaitable<Status> Core::connect_tcp(const config::SshConfig& config, Clock::time_point deadline)
{
    struct Attempt {
        explicit Attempt(Strand& strand, Clock::time_point deadline) : resolver(strand), timer(strand, deadline) {}
        asio::ip::tcp::resolver resolver;
        asio::steady_timer timer;
        bool expired = false;
    };
    auto attempt = std::make_shared<Attempt>(strand_, deadline);
    attempt->timer.async_wait([attempt, self = shared_from_this()](const asio::error_code& ec) {
        if (ec)
            return;
        attempt->expired = true;
        attempt->resolver.cancel();
        asio::error_code ignored;
        self->socket_.close(ignored);
    });
    auto timed_out = [&] {
        return CoreError::make(code::ssh_connect,
                               "SSH: timed out connecting to " + config.host + ":" + std::to_string(config.port));
    };

    asio::error_code ec;
    auto endpoints = co_await attempt->resolver.async_resolve(config.host, std::to_string(config.port),
                                                              asio::redirect_error(asio::use_awaitable, ec));
    if (attempt->expired)
        co_return timed_out();
    if (ec) {
        attempt->timer.cancel();
        co_return error::from_ssh("could not resolve host name " + config.host + ": " + ec.message());
    }
    co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    attempt->timer.cancel();
    if (attempt->expired)
        co_return timed_out();
    if (ec) {
        co_return error::from_ssh("could not connect to " + config.host + ":" + std::to_string(config.port) + ": " + ec.message());
    }
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return ok_status();
}

Status Core::start_libssh(const config::SshConfig& config)
{
    ssh_ = ssh_new();
    if (!ssh_)
        return error::from_ssh("out of memory");
    // libssh wants a host name even for a socket it is handed; the numeric address keeps it
    // from reading "user@" out of the name.
    asio::error_code ec;
    std::string address = socket_.remote_endpoint(ec).address().to_string();
    unsigned int port = config.port;
    bool no = false;
    // libssh gets a descriptor of its own: whether it closes one it was handed depends on
    // how the session ended, so ours stays with asio and theirs is checked after ssh_free.
    libssh_fd_ = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (libssh_fd_ < 0 || ::fstat(libssh_fd_, &libssh_socket_) != 0)
        return error::from_ssh(std::string("could not use the socket: ") + std::strerror(errno));
    int fd = libssh_fd_;
    // The user is not an option: each login request carries it as written, and libssh's check
    // of the option refuses names SSH allows (a trailing "$", DOMAIN\user).
    if (ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no) < 0 || ssh_options_set(ssh_, SSH_OPTIONS_HOST, address.c_str()) < 0 || ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port) < 0 || ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") < 0 || ssh_options_set(ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") < 0 || ssh_options_set(ssh_, SSH_OPTIONS_FD, &fd) < 0) {
        return error::from_ssh(ssh_);
    }
    ssh_set_blocking(ssh_, 0);
    ssh_set_counters(ssh_, &counter_, nullptr);
    callbacks_.userdata = this;
    callbacks_.connect_status_function = on_exchange_status;
    ssh_callbacks_init(&callbacks_);
    if (ssh_set_callbacks(ssh_, &callbacks_) != SSH_OK)
        return error::from_ssh(ssh_);
    return ok_status();
}

asio::awaitable<Result<std::shared_ptr<Session>>> Core::connect(config::SshConfig config, uint64_t timeout_seconds)
{
    const auto deadline = deadline_after(timeout_seconds);
    auto fail = [this](CoreError error) {
        end(false);
        return error;
    };
    const std::string address = config.host + ":" + std::to_string(config.port);
    auto timed_out = [&](const std::string& why = "") {
        return fail(CoreError::make(code::ssh_connect, "SSH: timed out connecting to " + address + why));
    };

    Status tcp = co_await connect_tcp(config, deadline);
    if (!tcp)
        co_return fail(std::move(tcp).error());
    Status started = start_libssh(config);
    if (!started)
        co_return fail(std::move(started).error());
    arm_socket_waits();

    // libssh has no host-key callback: the key is checked once the key exchange is done and
    // before any login request goes out.
    TunnelHandler handler{config.trusted_host_key, std::nullopt};
    auto no_version = [this](uint64_t beyond) { return !ssh_get_serverbanner(ssh_) && counter_.in_bytes > beyond; };
    constexpr int only_other_lines = -100;  // none of libssh's answers
    auto connected = co_await retry(
        [&] { return no_version(before_version_limit) ? only_other_lines : ssh_connect(ssh_); }, SSH_AGAIN, deadline);
    if (!connected)
        co_return timed_out(no_version(0) ? ": the server sent no SSH version" : "");
    if (*connected == only_other_lines) {
        co_return fail(error::from_ssh("the server at " + address + " sent no SSH version: more than " + std::to_string(before_version_limit / 1024) + " KiB of other text came first"));
    }
    if (*connected != SSH_OK) {
        check_session_key(handler, ssh_);  // a key shown before the failure still decides the code
        co_return fail(handshake_failure(config.host, handler, ssh_get_error(ssh_)));
    }
    if (!check_session_key(handler, ssh_)) {
        if (!handler.seen)
            co_return fail(error::from_ssh(ssh_));
        co_return fail(handshake_failure(config.host, handler, ""));
    }
    host_ = config.host;
    trusted_host_key_ = config.trusted_host_key;
    trust_settled_ = true;

    auto logged_in = co_await log_in(config, deadline_after(timeout_seconds));
    if (auto failed = failure())
        co_return fail(std::move(*failed));
    if (!logged_in)
        co_return fail(std::move(logged_in).error());
    if (!logged_in.value()) {
        co_return fail(CoreError::make(code::ssh_auth,
                                       "SSH: the server rejected the login for " + config.user + "@" + config.host));
    }

    open_ = true;
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, ssh_) != SSH_OK)
        co_return fail(error::from_ssh("out of memory"));
    last_data_ = last_keepalive_ = Clock::now();
    arm_keepalive();
    schedule_pump(true);
    co_return std::make_shared<Session>(shared_from_this());
}

asio::awaitable<Result<bool>> Core::log_in(const config::SshConfig& config, Clock::time_point deadline)
{
    auto timed_out = [&] {
        return error::from_ssh("timed out logging in to " + config.host + ":" + std::to_string(config.port));
    };
    const char* user = config.user.c_str();

    if (config.private_key && !is_blank(*config.private_key)) {
        auto key = read_private_key(*config.private_key, config.passphrase);
        if (!key)
            co_return std::move(key).error();
        ssh_key k = key.value().get();
        // libssh picks the RSA signature hash from the server's "server-sig-algs" itself.
        auto rc = co_await retry([&] { return ssh_userauth_publickey(ssh_, user, k); }, SSH_AUTH_AGAIN, deadline);
        if (!rc)
            co_return timed_out();
        if (*rc == SSH_AUTH_ERROR)
            co_return error::from_ssh(ssh_);
        if (*rc == SSH_AUTH_SUCCESS)
            co_return true;
    }

    if (config.password && !config.password->empty()) {
        const char* password = config.password->c_str();
        auto rc = co_await retry([&] { return ssh_userauth_password(ssh_, user, password); }, SSH_AUTH_AGAIN, deadline);
        if (!rc)
            co_return timed_out();
        if (*rc == SSH_AUTH_ERROR)
            co_return error::from_ssh(ssh_);
        if (*rc == SSH_AUTH_SUCCESS)
            co_return true;
        co_return co_await log_in_interactive(config, deadline);
    }
    co_return false;
}

// Keyboard-interactive: every prompt is answered with the password, at most three rounds.
asio::awaitable<Result<bool>> Core::log_in_interactive(const config::SshConfig& config, Clock::time_point deadline)
{
    constexpr int max_answers = 3;
    const char* user = config.user.c_str();
    const char* password = config.password->c_str();
    int answers = 0;
    for (;;) {
        auto rc = co_await retry([&] { return ssh_userauth_kbdint(ssh_, user, nullptr); }, SSH_AUTH_AGAIN, deadline);
        if (!rc)
            co_return error::from_ssh("timed out logging in to " + config.host + ":" + std::to_string(config.port));
        if (*rc == SSH_AUTH_SUCCESS)
            co_return true;
        if (*rc == SSH_AUTH_ERROR)
            co_return error::from_ssh(ssh_);
        if (*rc != SSH_AUTH_INFO || answers == max_answers)
            co_return false;
        int prompts = ssh_userauth_kbdint_getnprompts(ssh_);
        for (int i = 0; i < prompts; ++i) {
            if (ssh_userauth_kbdint_setanswer(ssh_, static_cast<unsigned>(i), password) < 0)
                co_return error::from_ssh(ssh_);
        }
        ++answers;
    }
}

// ---- channels ------------------------------------------------------------------------

asio::awaitable<Result<Stream>> Core::open_channel(std::string host, uint16_t port, uint64_t timeout_seconds)
{
    const auto deadline = deadline_after(timeout_seconds);
    auto fail = [&](const std::string& text) {
        return CoreError::make(code::ssh_channel, "SSH: could not reach " + host + ":" + std::to_string(port) + " from the SSH server: " + text);
    };
    if (has_nul(host))
        co_return fail("the host name contains a NUL character");
    if (ended_ || !open_ || lost_)
        co_return fail("Channel send error");

    ssh_channel ch = ssh_channel_new(ssh_);
    if (!ch)
        co_return fail(ssh_get_error(ssh_));
    for (;;) {
        int rc = ssh_channel_open_forward(ch, host.c_str(), port, "127.0.0.1", 0);
        after_call();
        if (rc == SSH_OK)
            break;
        if (rc != SSH_AGAIN) {
            std::string text = alive() ? channel_refusal_text(ssh_get_error(ssh_)) : "Disconnected";
            ssh_channel_free(ch);
            co_return fail(text);
        }
        const bool progressed = co_await await_progress(deadline);
        if (ended_ || lost_)
            co_return fail("Disconnected");  // the channel goes with the session
        if (!progressed) {
            abandoned_.push_back({ch, host, port});
            co_return fail("timed out waiting for the server's answer");
        }
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        int err = errno;
        ssh_channel_free(ch);
        co_return fail(std::string("could not make the local stream: ") + std::strerror(err));
    }
    std::shared_ptr<Channel> c;
    try {
        c = std::make_shared<Channel>(strand_, fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ssh_channel_free(ch);
        co_return fail("could not make the local stream");
    }
    c->ch = ch;
    channels_.push_back(c);
    schedule_pump(false);
    try {
        co_return Stream(io_, asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]);
    } catch (...) {
        ::close(fds[0]);
        finish(c);
        co_return fail("could not make the local stream");
    }
}

void Core::serve_abandoned()
{
    std::erase_if(abandoned_, [this](Abandoned& a) {
        int rc = ssh_channel_open_forward(a.ch, a.host.c_str(), a.port, "127.0.0.1", 0);
        if (rc == SSH_AGAIN)
            return false;
        ssh_channel_free(a.ch);  // closes it when it did open
        return true;
    });
}

void Core::serve_channels()
{
    auto channels = channels_;
    for (auto& c : channels)
        serve(c);
}

void Core::serve(const std::shared_ptr<Channel>& c)
{
    if (!c->ch)
        return;
    // server to owner
    if (!c->writing && !c->server_done) {
        const int held = ssh_channel_poll(c->ch, 0);
        if (held > 0 && c->to_owner.size() < static_cast<size_t>(held))
            c->to_owner.resize(static_cast<size_t>(held));
        int n = held > 0 ? ssh_channel_read_nonblocking(c->ch, c->to_owner.data(), static_cast<uint32_t>(held), 0) : held;
        if (n > 0) {
            start_owner_write(c, static_cast<size_t>(n));
        } else if (n < 0 || ssh_channel_is_closed(c->ch)) {  // EOF, close or error: nothing more will come
            c->server_done = true;
            asio::error_code ignored;
            c->local.shutdown(asio::socket_base::shutdown_send, ignored);
        }
    }
    // owner to server, as far as the server's window allows, and not while keys are exchanged:
    // what went then would go out under keys not checked yet
    if (c->to_server_off < c->to_server_len && !exchanging_) {
        uint32_t window = ssh_channel_window_size(c->ch);
        if (window > 0) {
            size_t n = std::min<size_t>(c->to_server_len - c->to_server_off, window);
            int written = ssh_channel_write(c->ch, c->to_server.data() + c->to_server_off, static_cast<uint32_t>(n));
            if (written < 0) {
                finish(c);
                return;
            }
            c->to_server_off += static_cast<size_t>(written);
        }
    }
    if (c->to_server_off == c->to_server_len && !c->reading && !c->owner_done)
        start_owner_read(c);
    if (c->server_done && !c->writing && (c->owner_done || ssh_channel_is_closed(c->ch)))
        finish(c);
}

void Core::start_owner_read(const std::shared_ptr<Channel>& c)
{
    c->reading = true;
    c->local.async_read_some(asio::buffer(c->to_server), [self = shared_from_this(), c](const asio::error_code& ec, size_t n) {
        c->reading = false;
        if (n > 0) {
            c->to_server_off = 0;
            c->to_server_len = n;
        } else if (ec) {
            c->owner_done = true;
            if (c->ch && !self->ended_)
                ssh_channel_send_eof(c->ch);
        }
        self->activity_ = true;
        self->schedule_pump(false);
    });
}

void Core::start_owner_write(const std::shared_ptr<Channel>& c, size_t n)
{
    c->writing = true;
    asio::async_write(c->local, asio::buffer(c->to_owner.data(), n),
                      [self = shared_from_this(), c](const asio::error_code& ec, size_t) {
                          c->writing = false;
                          if (ec) {
                              // The owner is gone: nobody will read what the server sends.
                              c->owner_done = true;
                              c->server_done = true;
                          }
                          self->activity_ = true;
                          self->schedule_pump(false);
                      });
}

void Core::finish(const std::shared_ptr<Channel>& c)
{
    if (c->ch && ssh_ && !ended_)
        ssh_channel_free(c->ch);  // sends the close when still open
    c->ch = nullptr;
    asio::error_code ignored;
    c->local.close(ignored);
    std::erase(channels_, c);
}

// ---- keep-alive and the end ----------------------------------------------------------

void Core::arm_keepalive()
{
    keepalive_.expires_at(std::max(last_data_, last_keepalive_) + keepalive_interval);
    keepalive_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec)
            self->on_keepalive_timer();
    });
}

void Core::on_keepalive_timer()
{
    if (ended_ || lost_)
        return;
    const auto now = Clock::now();
    if (now < std::max(last_data_, last_keepalive_) + keepalive_interval) {
        arm_keepalive();
        return;
    }
    if (++unanswered_ > keepalive_max_unanswered) {
        end(false);
        return;
    }
    // libssh keeps one keep-alive reply pending: the first call may only collect the last
    // answer, the second then sends (or waits on the one still unanswered).
    ssh_send_keepalive(ssh_);
    ssh_send_keepalive(ssh_);
    last_keepalive_ = now;
    after_call();
    arm_keepalive();
}

void Core::end(bool say_goodbye)
{
    if (ended_)
        return;
    ended_ = true;
    open_ = false;
    asio::error_code ignored;
    keepalive_.cancel();
    pause_.cancel();
    for (auto& c : channels_) {
        c->ch = nullptr;  // freed with the session
        c->local.close(ignored);
    }
    channels_.clear();
    abandoned_.clear();
    release_libssh(say_goodbye);
    wake_waiters();
}

void Core::end_on_strand(bool say_goodbye)
{
    if (io_.get_executor().running_in_this_thread()) {
        asio::post(strand_, [self = shared_from_this(), say_goodbye] { self->end(say_goodbye); });
        return;
    }
    std::promise<void> done;
    asio::post(strand_, [self = shared_from_this(), say_goodbye, &done] {
        self->end(say_goodbye);
        done.set_value();
    });
    done.get_future().wait();
}

namespace {
// Closes libssh's copy of the socket unless libssh already did: the number is only ours
// while it still names the very socket we connected (a closed number may be reused).
void close_libssh_copy(int copy, const struct stat& connected)
{
    struct stat now {};
    if (::fstat(copy, &now) == 0 && now.st_dev == connected.st_dev && now.st_ino == connected.st_ino)
        ::close(copy);
}
}  // namespace

void Core::release_libssh(bool say_goodbye)
{
    if (ssh_) {
        if (event_) {
            ssh_event_remove_session(event_, ssh_);
            ssh_event_free(event_);
            event_ = nullptr;
        }
        if (say_goodbye)
            ssh_disconnect(ssh_);
        ssh_free(ssh_);
        ssh_ = nullptr;
    }
    if (libssh_fd_ >= 0) {
        close_libssh_copy(libssh_fd_, libssh_socket_);
        libssh_fd_ = -1;
    }
    asio::error_code ignored;
    socket_.close(ignored);
}

// ---- the interface -------------------------------------------------------------------

asio::awaitable<Result<std::shared_ptr<Session>>> connect(const config::SshConfig& config, uint64_t timeout_seconds)
{
    if (auto allowed = refuse_nul(config); !allowed)
        co_return std::move(allowed).error();
    auto runtime = lib::runtime();
    if (!runtime)
        co_return runtime.error();
    auto core = std::make_shared<Core>(*runtime.value());
    co_return co_await on_strand(core->strand(), core->connect(config, timeout_seconds));
}

asio::awaitable<Result<Stream>> open_channel(std::shared_ptr<Session> session, std::string host, uint16_t port,
                                             uint64_t timeout_seconds)
{
    auto core = session->core();
    co_return co_await on_strand(core->strand(), core->open_channel(std::move(host), port, timeout_seconds));
}

void disconnect(Session& session) { session.core()->end_on_strand(true); }

std::optional<CoreError> failure(const Session& session) { return session.core()->failure(); }

}  // namespace ovrin::ssh
