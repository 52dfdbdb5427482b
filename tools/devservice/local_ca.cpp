/*
 * Makes a fresh set of certificates by running the openssl program four times in a temporary
 * folder, then loads the results into memory. All the work and all the failures are in the
 * constructor, which blocks until openssl is done; the accessors afterwards only combine the
 * loaded values into TLS configurations. Those configurations are copies and do not need the
 * folder, but the path from caFile() is good only while the object lives.
 */
#include "local_ca.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <stdexcept>

namespace devservice {
namespace {

const char kOpensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[v3_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
[v3_self]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
)";

// Runs openssl to its end and throws unless it exits normally with code 0. The arguments go over
// as a list with no shell between, so a subject with spaces such as "/CN=Brivane Dev CA" stays one
// argument. Relative file names resolve inside workDir.
void runOpenssl(const QString &workDir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000))
        throw std::runtime_error("cannot start openssl: " + p.errorString().toStdString());
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Gives the killed process a moment to be reaped before the QProcess is destroyed.
        p.waitForFinished(1000);
        throw std::runtime_error("openssl did not finish: " + args.join(' ').toStdString());
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.value(0).toStdString() + " failed: "
                                 + QString::fromLocal8Bit(p.readAllStandardError()).toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

QSslCertificate loadCert(const QString &path)
{
    // fromData() reports unreadable PEM as an empty list, so that case is turned into an exception
    // here.
    const auto certs = QSslCertificate::fromData(readFile(path), QSsl::Pem);
    if (certs.isEmpty())
        throw std::runtime_error("no certificate in " + path.toStdString());
    return certs.first();
}

QSslKey loadKey(const QString &path)
{
    // The algorithm given must match the "-newkey ec" used to make the key; a mismatch gives a
    // null key.
    QSslKey key(readFile(path), QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        throw std::runtime_error("cannot load key " + path.toStdString());
    return key;
}

QSslConfiguration makeServerConfig(const QSslCertificate &cert, const QSslKey &key)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(cert);
    c.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    // A client that offers both h2 and http/1.1 through ALPN settles on http/1.1.
    c.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    return c;
}

} // namespace

LocalCa::LocalCa()
{
    if (!_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + _dir.errorString().toStdString());
    const QString d = _dir.path();
    {
        // The inner scope closes the file, which flushes it to disk before openssl reads it.
        QFile cfg(_dir.filePath(QStringLiteral("openssl.cnf")));
        if (!cfg.open(QIODevice::WriteOnly) || cfg.write(kOpensslConfig) < 0)
            throw std::runtime_error("cannot write the openssl configuration");
    }
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    // The CA.
    runOpenssl(d, QStringList{"req", "-x509", "-config", "openssl.cnf", "-extensions", "v3_ca"} + ec
                      + QStringList{"-days", "3", "-subj", "/CN=Brivane Dev CA", "-keyout", "ca.key", "-out", "ca.pem"});
    // The server certificate under the CA.
    runOpenssl(d, QStringList{"req", "-new", "-config", "openssl.cnf"} + ec
                      + QStringList{"-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"});
    // bounded() gives 0 to 2^30 - 1, so adding 1 keeps the serial positive: a draw of 0 becomes 1.
    // The CA has the same name in each run, and a random serial makes it unlikely that two runs
    // issue certificates with the same issuer and serial.
    const QString serial = QString::number(QRandomGenerator::global()->bounded(1u << 30) + 1);
    // The extensions come from -extfile because the signing request carries none. Two days of
    // validity keep this certificate inside the CA's three.
    runOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", serial,
                   "-days", "2", "-extfile", "openssl.cnf", "-extensions", "v3_server", "-out", "server.pem"});
    // A self-signed certificate for the same names, trusted by nobody.
    runOpenssl(d, QStringList{"req", "-x509", "-config", "openssl.cnf", "-extensions", "v3_self"} + ec
                      + QStringList{"-days", "2", "-subj", "/CN=localhost", "-keyout", "self.key", "-out", "self.pem"});

    _caFile = _dir.filePath(QStringLiteral("ca.pem"));
    _ca = {loadCert(_caFile)};
    _serverCert = loadCert(_dir.filePath(QStringLiteral("server.pem")));
    _serverKey = loadKey(_dir.filePath(QStringLiteral("server.key")));
    _selfCert = loadCert(_dir.filePath(QStringLiteral("self.pem")));
    _selfKey = loadKey(_dir.filePath(QStringLiteral("self.key")));
}

QString LocalCa::caFile() const { return _caFile; }
QList<QSslCertificate> LocalCa::caCertificates() const { return _ca; }
QSslConfiguration LocalCa::serverConfiguration() const { return makeServerConfig(_serverCert, _serverKey); }
QSslConfiguration LocalCa::untrustedConfiguration() const { return makeServerConfig(_selfCert, _selfKey); }

QSslConfiguration LocalCa::clientConfiguration() const
{
    // Works on a copy, so the process-wide default configuration stays as it was.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(_ca);
    return c;
}

} // namespace devservice
