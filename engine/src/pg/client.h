// The PostgreSQL protocol client. One driver per session runs on the runtime's workers:
// it frames the server's messages and hands each request's reply, in chunks of whole
// messages, to the caller's thread, which decodes them; a slow caller holds back only its
// own session's socket. A query's rows are the exception: they are decoded by the driver
// as they arrive (see Reply::Consumer), and the caller waits for the end.
//
// A session starts in login.h (over a stream.h Stream, TLS from tls_request.h), is driven
// by driver.h and hands its replies over through reply.h, whose every reader holds the rules
// of reply_rules.h; Client is the caller's handle on it, simple_query.h its plainest use, and
// cancel_request.h stops what it runs.
#pragma once

#include "pg/cancel_request.h"
#include "pg/reply.h"
#include "pg/server_parameters.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

class Driver;

class Client {
public:
    Client(std::shared_ptr<Driver> driver, CancelToken token);
    // Ends the session: Terminate, then the stream is closed; waits for the driver to stop.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const CancelToken& cancel_token() const { return token_; }

    // Sends bytes holding `replies` requests that each end with ReadyForQuery. The messages
    // of the reply at `consumed` go to `consumer` on the driver's thread when it is given.
    std::vector<std::shared_ptr<Reply>> send(std::string bytes, size_t replies, Reply::Consumer consumer = {},
                                             size_t consumed = 0);
    // Gives up on the session after the caller met a message it cannot trust.
    void abort(std::string reason);
    // Ends the session now, as the destructor does, without waiting: a call that still waits
    // on a reply (a server that stopped sending) gets it failed as closed.
    void end();
    // The status of the last ReadyForQuery ('I' idle, 'T' in a block, 'E' in a failed one).
    char transaction_status() const;
    // The value of a setting the server reports (client_encoding, DateStyle, …) as the last
    // finished reply left it; "" when the server reported none.
    std::string parameter(std::string_view name) const;
    // The same with the value before it and how often the server reported the setting.
    ServerParameters::Reported reported(std::string_view name) const;

private:
    std::shared_ptr<Driver> driver_;
    CancelToken token_;
};

}  // namespace ovrin::pg
