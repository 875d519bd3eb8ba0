// An SSH server on the loopback, made with libssh's own server API, that starts a new key
// exchange a second after the login, signed by the host key it showed at the connect or by
// another one. It logs in any password and forwards each direct-tcpip channel to the address
// asked for. Its sessions are served one after another by a thread of its own.
#pragma once

#include "loopback_listener.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::ssh::testing {

class RekeyingSshServer {
public:
    enum class Rekey { same_key,
                       other_key };

    explicit RekeyingSshServer(Rekey rekey) : rekey_(rekey)
    {
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &shown_);
        ssh_pki_generate(SSH_KEYTYPE_ECDSA_P256, 256, &other_);
        serving_ = std::thread([this] {
            for (int fd; (fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                serve(fd);
        });
    }
    ~RekeyingSshServer()
    {
        stop_ = true;
        listener_.shutdown();
        serving_.join();
        ssh_key_free(shown_);
        ssh_key_free(other_);
    }
    RekeyingSshServer(const RekeyingSshServer&) = delete;
    RekeyingSshServer& operator=(const RekeyingSshServer&) = delete;

    uint16_t port() const { return listener_.port(); }
    // "SHA256:…" of the key shown at the connect, and of the one that signs the new exchange
    // when it is another.
    std::string shown_fingerprint() const { return fingerprint(shown_); }
    std::string other_fingerprint() const { return fingerprint(other_); }
    // How many key exchanges its clients finished with it, the first ones included.
    int exchanges() const { return exchanges_; }

private:
    struct Forward {
        ssh_channel channel = nullptr;
        int fd = -1;
        std::string to_target;  // what the client sent that the target has not taken yet
        std::string to_client;  // what the target sent that the channel's window has not taken yet
        bool client_done = false;
        bool target_done = false;
    };

    static std::string fingerprint(ssh_key key)
    {
        unsigned char* hash = nullptr;
        size_t length = 0;
        if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
            return {};
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        std::string out = text ? text : "";
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
        return out;
    }

    static int dial(const char* host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0)
            return -1;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
        freeaddrinfo(found);
        return fd;
    }

    // A channel opened by the client: accepted when its target answers.
    static int on_message(ssh_session, ssh_message message, void* self)
    {
        auto& server = *static_cast<RekeyingSshServer*>(self);
        if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN || ssh_message_subtype(message) != SSH_CHANNEL_DIRECT_TCPIP)
            return 1;
        const int fd = dial(ssh_message_channel_request_open_destination(message),
                            ssh_message_channel_request_open_destination_port(message));
        if (fd < 0)
            return 1;
        Forward f;
        f.fd = fd;
        f.channel = ssh_message_channel_request_open_reply_accept(message);
        server.forwards_.push_back(std::move(f));
        return 0;
    }

    static void on_status(void* self, float status)
    {
        if (status >= 1.0f)
            ++static_cast<RekeyingSshServer*>(self)->exchanges_;
    }

    bool log_in(ssh_session session)
    {
        for (;;) {
            ssh_message message = ssh_message_get(session);
            if (!message)
                return false;
            const bool password = ssh_message_type(message) == SSH_REQUEST_AUTH && ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD;
            if (password)
                ssh_message_auth_reply_success(message, 0);
            else
                ssh_message_reply_default(message);
            ssh_message_free(message);
            if (password)
                return true;
        }
    }

    // Moves what each channel holds on, both ways; a forward both ends of which are done goes.
    void relay()
    {
        char buf[32 * 1024];
        for (auto& f : forwards_) {
            if (!f.client_done) {
                const int n = ssh_channel_read_nonblocking(f.channel, buf, sizeof buf, 0);
                if (n > 0)
                    f.to_target.append(buf, size_t(n));
                else if (n < 0 || ssh_channel_is_eof(f.channel) || ssh_channel_is_closed(f.channel))
                    f.client_done = true;
            }
            if (!f.to_target.empty()) {
                const ssize_t n = ::send(f.fd, f.to_target.data(), f.to_target.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    f.to_target.erase(0, size_t(n));
            }
            if (f.client_done && f.to_target.empty())
                ::shutdown(f.fd, SHUT_WR);
            if (!f.target_done && f.to_client.empty()) {
                const ssize_t n = ::recv(f.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    f.to_client.assign(buf, size_t(n));
                else if (n == 0)
                    f.target_done = true;
            }
            if (!f.to_client.empty() && !ssh_channel_is_closed(f.channel)) {
                const int n = ssh_channel_write(f.channel, f.to_client.data(), uint32_t(f.to_client.size()));
                if (n > 0)
                    f.to_client.erase(0, size_t(n));
                else if (n < 0)
                    f.target_done = true, f.to_client.clear();
            }
            if (f.target_done && f.to_client.empty() && !ssh_channel_is_closed(f.channel)) {
                ssh_channel_send_eof(f.channel);
                ssh_channel_close(f.channel);
            }
        }
        std::erase_if(forwards_, [](Forward& f) {
            if (!ssh_channel_is_closed(f.channel) || !f.target_done)
                return false;
            ::close(f.fd);
            ssh_channel_free(f.channel);
            return true;
        });
    }

    void serve(int fd)
    {
        ssh_bind bind = ssh_bind_new();
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(shown_));
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(other_));
        ssh_session session = ssh_new();
        ssh_callbacks_struct callbacks{};
        callbacks.userdata = this;
        callbacks.connect_status_function = on_status;
        ssh_callbacks_init(&callbacks);
        ssh_set_callbacks(session, &callbacks);
        // The first exchange is signed by the key shown.
        bool ok = ssh_bind_accept_fd(bind, session, fd) == SSH_OK && ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, "ssh-ed25519") == SSH_OK
            && ssh_handle_key_exchange(session) == SSH_OK;
        ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
        if (ok && log_in(session)) {
            const auto logged_in = std::chrono::steady_clock::now();
            bool armed = false;
            ssh_set_message_callback(session, on_message, this);
            ssh_set_blocking(session, 0);
            ssh_event event = ssh_event_new();
            ssh_event_add_session(event, session);
            while (!stop_ && ssh_is_connected(session)) {
                // A second after the login the next exchange is due, and names its key: libssh
                // starts it as it next sends.
                if (!armed && std::chrono::steady_clock::now() - logged_in >= std::chrono::seconds(1)) {
                    const uint32_t due = 1;
                    ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, rekey_ == Rekey::other_key ? "ecdsa-sha2-nistp256" : "ssh-ed25519");
                    ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &due);
                    armed = true;
                }
                ssh_event_dopoll(event, 10);
                relay();
            }
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        for (auto& f : forwards_)
            ::close(f.fd);
        forwards_.clear();  // their channels go with the session
        ssh_disconnect(session);
        ssh_free(session);
        ssh_bind_free(bind);
    }

    const Rekey rekey_;
    ssh_key shown_ = nullptr;
    ssh_key other_ = nullptr;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> exchanges_{0};
    std::vector<Forward> forwards_;  // the serving thread's
    std::thread serving_;            // last: it serves the members above
};

}  // namespace ovrin::ssh::testing
