/*
 * Runs nghttpx as a TLS HTTP/2 front on a loopback port, passing requests to a backend port that
 * the test gives. State owns a temporary folder holding a self-signed key, its certificate and
 * nghttpx's log, along with the process and the last error text. start finds nghttpx, makes the
 * certificate with openssl, and then tries up to five free ports. A try counts as started only
 * once the log shows the socket listening. The destructor stops the process.
 */
#include "testsupport/Http2Front.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

namespace Tickerly::TestSupport {

using namespace Qt::Literals::StringLiterals;

// backendPort is fixed by the constructor. port is 0 until the first try picks one, and each later
// try overwrites it.
struct Http2Front::State {
    int backendPort = 0;
    int port = 0;
    QTemporaryDir dir;
    QProcess process;
    QString error;

    bool makeCertificate()
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // An elliptic-curve key: made at once, where an RSA one can take a second under load.
        openssl.start(u"openssl"_s,
            { u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s, key(), u"-out"_s,
                certificate(), u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=localhost"_s, u"-addext"_s,
                u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s });
        // The wait is capped at 60 s. A timeout, a crash or a non-zero exit each fail, and the
        // error then holds openssl's merged output.
        if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            error = u"openssl could not make a certificate: "_s + openssl.errorString() + u' '
                + QString::fromLocal8Bit(openssl.readAll());
            return false;
        }
        return true;
    }

    QString key() const { return dir.filePath(u"key.pem"_s); }
    QString certificate() const { return dir.filePath(u"cert.pem"_s); }

    QString log() const { return dir.filePath(u"nghttpx.log"_s); }

    // One try on a port that was free a moment ago; another program may have taken it since,
    // and then nghttpx ends at once.
    bool startOnFreePort(const QString& nghttpx)
    {
        {
            // The probe closes when this block ends so that nghttpx can bind the port. The gap
            // between the two is the race noted above.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost)) {
                error = u"no free loopback port"_s;
                return false;
            }
            port = probe.serverPort();
        }
        // A log left by an earlier failed try could still hold "Listening on" and pass this try as
        // ready.
        QFile::remove(log());
        // Its log goes to a file: a pipe nobody reads while a benchmark waits would fill.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(nghttpx,
            { u"--conf=/dev/null"_s, u"--single-process"_s, u"--workers=1"_s, u"--no-ocsp"_s,
                u"--frontend=127.0.0.1,%1"_s.arg(port),
                u"--backend=127.0.0.1,%1"_s.arg(backendPort), u"--errorlog-file="_s + log(),
                u"--log-level=NOTICE"_s, key(), certificate() });
        if (!process.waitForStarted(30'000)) {
            error = u"nghttpx did not start: "_s + process.errorString();
            return false;
        }
        // It says so once its socket listens; connections made from then on are accepted.
        QDeadlineTimer deadline(30'000);
        // The loop polls the log for up to 30 s and leaves early once nghttpx has exited, for
        // instance when the port was taken.
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            QFile file(log());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Listening on"))
                return true;
            // This sleeps about 20 ms, but it returns at once if the process ends.
            process.waitForFinished(20);
        }
        QFile file(log());
        (void)file.open(QIODevice::ReadOnly);
        error = u"nghttpx did not listen on port %1: "_s.arg(port)
            + QString::fromLocal8Bit(file.readAll());
        stop();
        return false;
    }

    void stop()
    {
        // Stopping a process that never started, or has already stopped, does nothing.
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        // The process gets 10 s to exit after terminate, and then it is killed.
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
};

Http2Front::Http2Front(int backendPort)
    : d(std::make_unique<State>())
{
    d->backendPort = backendPort;
}

Http2Front::~Http2Front() { d->stop(); }

bool Http2Front::start()
{
    const QString nghttpx
        = QStandardPaths::findExecutable(u"nghttpx"_s, { u"/usr/sbin"_s, u"/usr/bin"_s });
    if (nghttpx.isEmpty()) {
        d->error = u"no nghttpx (package nghttp2-proxy; scripts/setup.sh installs it)"_s;
        return false;
    }
    if (!d->dir.isValid()) {
        d->error = u"no temporary folder"_s;
        return false;
    }
    if (!d->makeCertificate())
        return false;
    // Every try probes a new port. After five failures, error keeps the last try's message.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (d->startOnFreePort(nghttpx))
            return true;
    }
    return false;
}

QString Http2Front::error() const { return d->error; }

int Http2Front::port() const { return d->port; }

// The host is localhost to match the certificate's name. This reads port 0 before a successful
// start.
QString Http2Front::baseUrl() const { return u"https://localhost:%1"_s.arg(d->port); }

QString Http2Front::certificateFile() const { return d->certificate(); }

} // namespace Tickerly::TestSupport
