#pragma once

#include "testsupport/Namespace.h"

#include <QString>

#include <memory>

namespace Tickerly::TestSupport {

// nghttpx (Debian package nghttp2-proxy) speaking HTTP/2 over TLS on a free loopback port,
// passing every request on to a loopback HTTP/1.1 server: a site that multiplexes, as most large
// sites do, with a throwaway certificate made for "localhost". Stopped with the object.
class Http2Front {
public:
    // In front of the server at 127.0.0.1:`backendPort`.
    explicit Http2Front(int backendPort);
    ~Http2Front();
    Http2Front(const Http2Front&) = delete;
    Http2Front& operator=(const Http2Front&) = delete;

    // Makes the certificate, starts the front and waits until it listens; false, with the
    // reason in error(), when nghttpx or openssl is missing or the front did not come up.
    bool start();
    QString error() const;

    int port() const;
    // "https://localhost:<port>"
    QString baseUrl() const;
    // The PEM file of the certificate, for the URL sessions to trust.
    QString certificateFile() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace Tickerly::TestSupport
