/*
 * Client forwards each call to its shared Driver. send makes one Reply per request and posts them
 * with the bytes, abort and end post to the driver, and the status and parameter reads return what
 * the driver last recorded.
 */
#include "pg/client.h"

#include "pg/driver.h"

namespace ovrin::pg {

Client::Client(std::shared_ptr<Driver> driver, CancelToken token) : driver_(std::move(driver)), token_(std::move(token)) {}

Client::~Client() { driver_->close(); }

std::vector<std::shared_ptr<Reply>> Client::send(std::string bytes, size_t replies, Reply::Consumer consumer,
                                                 size_t consumed)
{
    std::vector<std::shared_ptr<Reply>> out;
    for (size_t i = 0; i < replies; ++i)
        out.push_back(std::make_shared<Reply>(i == consumed ? std::move(consumer) : Reply::Consumer{}));
    // The replies exist before the bytes are posted, so the driver has somewhere to put each
    // answer and the caller holds the same objects to wait on.
    driver_->post_send(std::move(bytes), out);
    return out;
}

void Client::abort(std::string reason) { driver_->post_abort(std::move(reason)); }

void Client::end() { driver_->post_close(); }

char Client::transaction_status() const { return driver_->transaction_status(); }

std::string Client::parameter(std::string_view name) const { return driver_->parameters().get(name); }

ServerParameters::Reported Client::reported(std::string_view name) const
{
    return driver_->parameters().reported(name);
}

}  // namespace ovrin::pg
