// The watchdog helper's command-line contract, driven through real processes.
// Built twice: against the Linux helper (bin/watchdog, desktop proxy settings in
// a private GSettings key file) and against the Windows helper
// (win/watchdog.exe under wine64, registry of a private Wine prefix).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#ifndef WATCHDOG_UNDER_WINE
#error "WATCHDOG_UNDER_WINE must be 0 or 1"
#endif

namespace {

// Starts the helper as a real process and judges it by exit code, output, the stored proxy values
// and what becomes of other processes. set, del and value run the helper's own --reg commands,
// while gsettings, regQuery and regExport read the same storage with the platform's tools as a
// second opinion. prepare gives a process its environment and puts Wine in front of the program
// where needed. initTestCase must come first, as it finds the programs and the login name that
// journals carry; init then resets the storage and the per-test fields, and cleanup ends what
// startHelper and startSleeper left running in m_processes.
constexpr bool kWine = WATCHDOG_UNDER_WINE;
// An upper bound for a single wait, not an expected duration: a run that finishes returns at once,
// so a generous value costs time only when something hangs.
const int kRunTimeoutMs = kWine ? 60000 : 20000;
// How long a watching helper must stay up before its client is ended; long
// enough for a slow Wine start to have reached the wait.
const int kSettleMs = kWine ? 3000 : 1000;

// The address that marks a proxy setting as the client's. Rows that use another server check that
// the helper leaves a foreign proxy alone.
const QString kClientProxy = QStringLiteral("127.0.0.1:7890");
const QString kBypassList = QStringLiteral(
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
    "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>");
const QString kInternetSettings =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Image names as the platform writes them.
QString image(const QString &base)
{
    // The suffix belongs to the name the helper compares, so the file name and the argument to
    // --kill must both come from here.
    return kWine ? base + QStringLiteral(".exe") : base;
}

// The proxy journal as the client writes it: a head, value lines, and the
// FNV-1a sum of everything before the sum line.
QByteArray fnv1aHex(const QByteArray &bytes)
{
    // Starts from the 64-bit offset basis, then for each byte does the XOR before the
    // multiplication, the order that makes it FNV-1a and not FNV-1. The product is meant to wrap
    // modulo 2^64, which unsigned arithmetic guarantees. Empty input gives the basis itself.
    quint64 hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xE5 would widen to 0xFFFFFFFFFFFFFFE5 and flip the
        // upper 56 bits too. Journals hold UTF-8, so such bytes do occur.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // number() drops leading zeros, and the sum has a fixed width of 16 lower-case digits: a hash
    // of 0x1a2b becomes "0000000000001a2b".
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}

// The body has to end with its own line feed, since the sum line is appended directly. That last
// line feed counts towards the sum; the text "sum=" does not. Malformed bodies are signed here as
// well, so that the checksum is not the reason they are refused.
QByteArray signedJournal(const QByteArray &body)
{
    return body + "sum=" + fnv1aHex(body) + "\n";
}

// Stands for a missing value inside a QStringList, which cannot hold "nothing". An empty string
// would not do, because an empty value is a case of its own. The tests turn it into std::nullopt
// before comparing.
const QString kAbsent = QStringLiteral("(absent)");

// What one finished or abandoned run left behind. A run that timed out has finished false and was
// killed, so exitCode says something about the program only when crashed is false too.
struct Result {
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

} // namespace

namespace QTest {
// QCOMPARE calls this to print both sides of a failed comparison and frees the result with
// delete[], hence qstrdup for the literal. The quotes keep an empty text, shown as "", apart from
// an absent value.
template <>
char *toString(const std::optional<QString> &value)
{
    return value ? toString(QStringLiteral("\"%1\"").arg(*value)) : qstrdup("(absent)");
}
} // namespace QTest

// QtTest runs the private slots in the order they are declared. A slot with a partner ending in
// _data runs once per row of that partner, with init before and cleanup after each row. Methods
// under the plain private section are not taken for tests. The check macros return from the
// function they stand in, so helpers that return a value report failure through it and leave the
// check to the caller.
class WatchdogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void badArguments_data();
    void badArguments();
    void values_data();
    void values();
    void missingValues();
    void deleteValues_data();
    void deleteValues();
    void nativeStorage();
    void refresh();
    void fix_data();
    void fix();
    void killByImageName();
    void killNeverEndsItself();
    void run_data();
    void run();
    void runCannotStart_data();
    void runCannotStart();
    void runFindsSystemProgramFirst_data();
    void runFindsSystemProgramFirst();
    void watchAfterClientCrash_data();
    void watchAfterClientCrash();
    void watchAfterNormalStop();
    void monitor();
    void journalFix_data();
    void journalFix();
    void journalWatch_data();
    void journalWatch();
    void journalMixtures_data();
    void journalMixtures();

    // Linux desktop only.
    void pacModeRoundTrip_data();
    void pacModeRoundTrip();
    void repairBringsBackPacMode();
    void missingSchema_data();
    void missingSchema();
    void gnomeResolverBypass_data();
    void gnomeResolverBypass();

private:
    QProcessEnvironment environment() const;
    void prepare(QProcess &process, const QString &program, const QStringList &args) const;
    Result helper(const QStringList &args, const QString &helperPath = {});
    QProcess *startHelper(const QStringList &args);
    QProcess *startSleeper(const QString &imageName, qint64 *pid);
    QString copyProgram(const QString &source, const QString &dir, const QString &name);
    QString nativePath(const QString &path) const;
    std::optional<QString> value(const QString &name);
    bool set(const QString &name, const QString &value, bool dword = false);
    bool del(const QString &name);
    bool clearProxyValues();
    QString gsettings(const QStringList &args, QProcessEnvironment env = {});
    QString regQuery(const QString &name);
    QString regExport();
    void ensureWinePrefix();
    void journalRows(bool defaultLocation);
    void journalRepair(bool watchMode);

    // Holds the Linux settings folders, the journals and the renamed program copies. init empties
    // only config, state and home; the copies and the profile folder last from test to test until
    // the object is destroyed.
    QTemporaryDir m_tmp;
    QString m_helper;      // bin/watchdog, or win/watchdog.exe
    QString m_testProgram; // the sleeper / exit / args program for this platform
    QString m_wine;
    QString m_winePrefix;
    QProcessEnvironment m_extraEnv; // per-test additions
    // Applied after m_extraEnv, so a name in both ends up unset. Both are read when a process is
    // prepared, so a change affects only processes started afterwards.
    QStringList m_envRemoved;
    QString m_workingDir; // per test; empty: the test's own
    QByteArray m_user;    // the login name as the helper sees it
    // Owns the processes that outlive the call that started them. The pointers handed to tests
    // stay valid while the vector grows, because only the unique_ptr moves, and become invalid in
    // cleanup.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// ---------------------------------------------------------------- plumbing

QProcessEnvironment WatchdogTest::environment() const
{
    // Later steps win: the inherited environment comes first, then the platform's settings, the
    // test's additions and finally its removals. A test can thereby override or drop even what is
    // set here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (kWine) {
        env.insert(QStringLiteral("WINEPREFIX"), m_winePrefix);
        // Wine's own debug messages would mix with the helper's standard error, which tests read.
        // The overrides turn off the Mono and Gecko components and the menu builder, which a fresh
        // prefix could otherwise stop to ask about or write with. The UTF-8 locale lets arguments
        // such as 代理 cross from Unix to Windows text unharmed.
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    } else {
        // The key file backend keeps settings in a file below XDG_CONFIG_HOME instead of the
        // session's database. Separate processes therefore see each other's writes, and the
        // desktop of whoever runs the tests is not touched.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_tmp.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("HOME"), m_tmp.filePath(QStringLiteral("home")));
    }
    for (const QString &key : m_extraEnv.keys())
        env.insert(key, m_extraEnv.value(key));
    for (const QString &key : m_envRemoved)
        env.remove(key);
    return env;
}

void WatchdogTest::prepare(QProcess &process, const QString &program, const QStringList &args) const
{
    // The environment is built afresh for every process, so per-test fields must be set before
    // this call. An empty m_workingDir lets the child inherit the test's folder.
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(m_workingDir);
    // Under Wine, QProcess starts and watches the Unix process of Wine, with the Windows program
    // as its first argument. Wine takes a Unix path there, but a path meant for the Windows
    // program itself has to go through nativePath.
    if (kWine) {
        process.setProgram(m_wine);
        process.setArguments(QStringList{program} + args);
    } else {
        process.setProgram(program);
        process.setArguments(args);
    }
}

Result WatchdogTest::helper(const QStringList &args, const QString &helperPath)
{
    // Runs the helper to its end and collects both streams, which QProcess buffers during the
    // wait, so a talkative helper cannot block on a full pipe. An empty helperPath means m_helper;
    // tests that need the helper under another name or in another folder pass a copy.
    QProcess process;
    prepare(process, helperPath.isEmpty() ? m_helper : helperPath, args);
    process.start();
    Result r;
    r.finished = process.waitForFinished(kRunTimeoutMs);
    // Killing alone is not enough: the second wait lets QProcess record the exit status before it
    // is read and before the object goes out of scope.
    if (!r.finished) {
        process.kill();
        process.waitForFinished();
    }
    r.exitCode = process.exitCode();
    r.crashed = process.exitStatus() == QProcess::CrashExit;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

QProcess *WatchdogTest::startHelper(const QStringList &args)
{
    // Returns once the process has been started, which does not mean that the helper has reached
    // its wait. Tests that depend on that let kSettleMs pass first. The process belongs to
    // m_processes, and the caller only borrows the pointer.
    auto process = std::make_unique<QProcess>();
    prepare(*process, m_helper, args);
    process->start();
    process->waitForStarted(kRunTimeoutMs);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

QString WatchdogTest::copyProgram(const QString &source, const QString &dir, const QString &name)
{
    // A copy that exists is reused whatever `source` is, so one folder and name must stand for one
    // program throughout the run. For "programs" and "brv-client" the result is
    // programs/brv-client below m_tmp.
    const QString target = QDir(m_tmp.filePath(dir)).filePath(name);
    // QFile::copy does not create folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::exists(target)) {
        QFile::copy(source, target);
        QFile::setPermissions(target, QFile::permissions(source) | QFile::ExeOwner);
    }
    return target;
}

// Starts the test program copied under `imageName`; `pid` is its process id as
// the helper sees it (a Windows id under Wine).
QProcess *WatchdogTest::startSleeper(const QString &imageName, qint64 *pid)
{
    // The sleeper prints its own id because QProcess knows only the Unix id, which under Wine is
    // not the one the helper is given. That line also proves that the program is running under its
    // new name before the test goes on.
    auto process = std::make_unique<QProcess>();
    prepare(*process, copyProgram(m_testProgram, QStringLiteral("programs"), imageName), {QStringLiteral("sleep")});
    process->start();
    QProcess *p = process.get();
    m_processes.push_back(std::move(process));
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of 200 ms so that an early end and the overall limit are both noticed. A
    // complete line is looked for first, so output of a process that has already ended still
    // counts. If no line came, `pid` becomes 0, which callers must check.
    while (!p->canReadLine() && p->state() != QProcess::NotRunning && timer.elapsed() < kRunTimeoutMs)
        p->waitForReadyRead(200);
    *pid = p->canReadLine() ? p->readLine().trimmed().toLongLong() : 0;
    return p;
}

QString WatchdogTest::nativePath(const QString &path) const
{
    if (!kWine)
        return path;
    // Wine maps drive Z: to the root of the Unix file system by default, so /tmp/x/tool becomes
    // Z:\tmp\x\tool. The path must be absolute. The copy is needed because replace() changes the
    // string it is called on.
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

std::optional<QString> WatchdogTest::value(const QString &name)
{
    // Any non-zero exit or crash reads as std::nullopt, not only a missing value. Trimming removes
    // the line feed after the value and would also take blanks at its ends, so test values should
    // not begin or end with one.
    const Result r = helper({QStringLiteral("--reg"), QStringLiteral("get"), name});
    if (r.exitCode != 0 || r.crashed)
        return std::nullopt;
    return QString::fromUtf8(r.out).trimmed();
}

// Under Wine a program's start fails now and then on a loaded machine (it
// ends with 1 and says nothing, the value untouched). What set and del write
// is a test's setting, not what it tests, so such a run gets a second try;
// one that fails for a reason of its own fails again.
bool WatchdogTest::set(const QString &name, const QString &value, bool dword)
{
    // Without the last word the value is stored as text, even for ProxyEnable; nativeStorage shows
    // the difference as REG_SZ against REG_DWORD. Failure is returned as false after a warning,
    // and callers put it into QVERIFY to stop the test.
    QStringList args{QStringLiteral("--reg"), QStringLiteral("set"), name, value};
    if (dword)
        args << QStringLiteral("dword");
    Result r = helper(args);
    if ((r.exitCode != 0 || r.crashed) && kWine) {
        qWarning() << "set" << name << value << "failed:" << r.exitCode << r.err << "- trying once more";
        r = helper(args);
    }
    if (r.exitCode != 0 || r.crashed)
        qWarning() << "set" << name << value << "failed:" << r.exitCode << r.err;
    return r.exitCode == 0 && !r.crashed;
}

bool WatchdogTest::del(const QString &name)
{
    const QStringList args{QStringLiteral("--reg"), QStringLiteral("del"), name};
    Result r = helper(args);
    if ((r.exitCode != 0 || r.crashed) && kWine) {
        qWarning() << "del" << name << "failed:" << r.exitCode << r.err << "- trying once more";
        r = helper(args);
    }
    if (r.exitCode != 0 || r.crashed)
        qWarning() << "del" << name << "failed:" << (r.finished ? "" : "timed out,") << r.exitCode
                   << (r.crashed ? "crashed" : "") << r.err;
    return r.exitCode == 0 && !r.crashed;
}

// A clean slate before each test.
bool WatchdogTest::clearProxyValues()
{
    // Relies on the deletion of an absent value being a success, which missingValues checks. It
    // stops at the first failure, so later names may then still hold values from the test before.
    for (const char *name : {"ProxyEnable", "ProxyServer", "ProxyOverride"}) {
        if (!del(QString::fromLatin1(name)))
            return false;
    }
    return true;
}

QString WatchdogTest::gsettings(const QStringList &args, QProcessEnvironment env)
{
    // Bypasses prepare because gsettings is a native program used in the Linux branches. An empty
    // `env` means the usual private environment, not an empty one. The result is GVariant text:
    // strings come in single quotes, as in 'manual', and numbers without them. A failure is only
    // warned about, so it shows in the caller's comparison.
    QProcess process;
    process.setProcessEnvironment(env.isEmpty() ? environment() : env);
    process.start(QStringLiteral("gsettings"), args);
    process.waitForFinished(kRunTimeoutMs);
    if (process.exitCode() != 0)
        qWarning() << "gsettings" << args << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// "TYPE DATA" of a value as `reg query` prints it, or empty.
QString WatchdogTest::regQuery(const QString &name)
{
    QProcess process;
    prepare(process, QStringLiteral("reg"), {QStringLiteral("query"), kInternetSettings, QStringLiteral("/v"), name});
    process.start();
    process.waitForFinished(kRunTimeoutMs);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QRegularExpression("\r?\n"));
    for (const QString &line : lines) {
        // Columns are parted by two or more blanks or a tab, so single blanks within the data
        // survive. "ProxyEnable    REG_DWORD    0x1" becomes three parts and is returned as
        // "REG_DWORD 0x1". An empty text has no third column and gives just "REG_SZ".
        const QStringList parts = line.trimmed().split(QRegularExpression(QStringLiteral("\\s{2,}|\\t")));
        if (parts.size() >= 2 && parts[0].compare(name, Qt::CaseInsensitive) == 0)
            return parts.mid(1).join(QLatin1Char(' '));
    }
    return {};
}

// The whole Internet Settings key as `reg export` writes it (UTF-16, exact
// where `reg query` mangles text outside the console code page).
QString WatchdogTest::regExport()
{
    const QString file = m_tmp.filePath(QStringLiteral("settings.reg"));
    // Without this, a failed export would leave the file of an earlier call to be read as the
    // current state. Now it yields an empty string.
    QFile::remove(file);
    QProcess process;
    prepare(process, QStringLiteral("reg"), {QStringLiteral("export"), kInternetSettings, nativePath(file), "/y"});
    process.start();
    process.waitForFinished(kRunTimeoutMs);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    // The length counts 16-bit units, hence half the number of bytes. The byte order mark at the
    // start tells fromUtf16 how to read the rest.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
}

void WatchdogTest::ensureWinePrefix()
{
    // The script's complaints go to the test's own standard error, while its normal output is
    // dropped. The long limit allows for a prefix made from nothing. A failed check leaves this
    // method only, but QtTest has recorded it and runs no tests after a failed initTestCase.
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.setStandardOutputFile(QProcess::nullDevice());
    script.start(QStringLiteral(WINE_PREFIX_SCRIPT), {m_winePrefix});
    QVERIFY2(script.waitForFinished(180000), "creating the Wine prefix timed out");
    QCOMPARE(script.exitCode(), 0);
}

// ---------------------------------------------------------------- fixtures

void WatchdogTest::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    if (kWine) {
        // A skip in initTestCase skips the whole run, so a machine without Wine or the cross
        // compiler reports the Windows tests as skipped instead of failed. These checks stand
        // before ensureWinePrefix, which can take minutes.
        m_wine = qEnvironmentVariable("WINE64", QStringLiteral("/usr/lib/wine/wine64"));
        m_helper = QStringLiteral(WATCHDOG_EXE);
        m_testProgram = QStringLiteral(TEST_PROGRAM_EXE);
        if (!QFileInfo(m_wine).isExecutable())
            QSKIP("wine64 is not installed");
        if (!QFile::exists(m_helper) || !QFile::exists(m_testProgram))
            QSKIP("win/watchdog.exe was not built (no mingw-w64 cross compiler)");
        // Has to be set before the first process is prepared, because environment() copies it into
        // WINEPREFIX.
        m_winePrefix = qEnvironmentVariable("WINEPREFIX", QStringLiteral(DEFAULT_WINE_PREFIX));
        ensureWinePrefix();
    } else {
        m_helper = QStringLiteral(WATCHDOG_BIN);
        m_testProgram = QStringLiteral(TEST_PROGRAM);
    }
    // The name is asked of a program running under the same conditions as the helper: under Wine
    // it comes from the Windows user name call, on Linux from the effective user id. The test's
    // own USER variable need not agree with either, and a journal with the wrong name would be
    // refused.
    QProcess user;
    prepare(user, m_testProgram, {QStringLiteral("user")});
    user.start();
    QVERIFY(user.waitForFinished(kRunTimeoutMs));
    m_user = user.readAllStandardOutput().trimmed();
    QVERIFY(!m_user.isEmpty());
}

void WatchdogTest::init()
{
    // These resets come before clearProxyValues, which starts helpers and would otherwise run them
    // with the previous test's environment and folder.
    m_extraEnv = {};
    m_envRemoved.clear();
    m_workingDir.clear();
    if (kWine) {
        QVERIFY(clearProxyValues());
    } else {
        // A fresh desktop: no stored settings, nothing remembered.
        for (const char *dir : {"config", "state", "home"}) {
            // The config folder holds the settings key file, state the remembered proxy mode, and
            // home the places used when an XDG variable is unset. Each has to go, or one row could
            // see what an earlier one left.
            QDir(m_tmp.filePath(QString::fromLatin1(dir))).removeRecursively();
            QVERIFY(QDir().mkpath(m_tmp.filePath(QString::fromLatin1(dir))));
        }
    }
}

// Runs after a failed test too, where an early return left processes behind. Waiting matters
// because the image names are reused: a sleeper from the last test could be found by name in the
// next one. kill() on a process that has ended does nothing.
void WatchdogTest::cleanup()
{
    for (auto &p : m_processes) {
        p->kill();
        p->waitForFinished(kRunTimeoutMs);
    }
    m_processes.clear();
}

// ---------------------------------------------------------------- contract

void WatchdogTest::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    // Rows break one command each by a missing, empty, surplus, misspelt or misplaced word. None
    // may have an effect, so a new command should bring its own rows for the same kinds of
    // mistake.
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown word") << QStringList{"--frobnicate"};
    QTest::newRow("reg alone") << QStringList{"--reg"};
    QTest::newRow("reg unknown verb") << QStringList{"--reg", "list", "ProxyServer"};
    QTest::newRow("get without name") << QStringList{"--reg", "get"};
    QTest::newRow("get with empty name") << QStringList{"--reg", "get", ""};
    QTest::newRow("get with extra") << QStringList{"--reg", "get", "ProxyServer", "x"};
    QTest::newRow("set without value") << QStringList{"--reg", "set", "ProxyServer"};
    QTest::newRow("set with other flag") << QStringList{"--reg", "set", "ProxyEnable", "1", "DWORD32"};
    QTest::newRow("set with extra") << QStringList{"--reg", "set", "ProxyEnable", "1", "dword", "x"};
    QTest::newRow("del without name") << QStringList{"--reg", "del"};
    QTest::newRow("refresh with extra") << QStringList{"--refresh", "now"};
    QTest::newRow("kill without name") << QStringList{"--kill"};
    QTest::newRow("kill with empty name") << QStringList{"--kill", ""};
    QTest::newRow("run without command") << QStringList{"--run"};
    QTest::newRow("run with two") << QStringList{"--run", "a", "b"};
    QTest::newRow("watch without pid") << QStringList{"--watch"};
    QTest::newRow("watch letters") << QStringList{"--watch", "abc"};
    QTest::newRow("watch negative") << QStringList{"--watch", "-5"};
    QTest::newRow("watch zero") << QStringList{"--watch", "0"};
    // Above the largest 32-bit number, 4294967295. Cut down to 32 bits it would be 1215752191, the
    // id of some unrelated process, so it must be refused as an argument and not wrapped.
    QTest::newRow("watch too large") << QStringList{"--watch", "99999999999"};
    QTest::newRow("monitor without pid") << QStringList{"--monitor"};
    QTest::newRow("monitor letters") << QStringList{"--monitor", "abc"};
    QTest::newRow("monitor zero") << QStringList{"--monitor", "0"};
    QTest::newRow("monitor with extra") << QStringList{"--monitor", "1", "2"};
    QTest::newRow("fix with extra") << QStringList{"--fix", "now"};
    QTest::newRow("fix, journal without path") << QStringList{"--fix", "--journal"};
    QTest::newRow("fix, journal with empty path") << QStringList{"--fix", "--journal", ""};
    QTest::newRow("fix, other option") << QStringList{"--fix", "--journey", "x"};
    QTest::newRow("watch, journal without path") << QStringList{"--watch", "1", "--journal"};
    QTest::newRow("watch, journal with extra") << QStringList{"--watch", "1", "--journal", "x", "y"};
    QTest::newRow("watch, journal before pid") << QStringList{"--watch", "--journal", "x", "1"};
    QTest::newRow("words out of order") << QStringList{"get", "--reg", "ProxyServer"};
}

void WatchdogTest::badArguments()
{
    QFETCH(QStringList, args);
    const Result r = helper(args);
    QVERIFY(r.finished);
    QVERIFY(!r.crashed);
    QVERIFY(r.exitCode != 0);
    // The exit code tells a helper that ran from a Wine that could not start it.
    QVERIFY2(r.err.contains("usage: watchdog"),
             qPrintable(QStringLiteral("exit code %1, standard error \"%2\"")
                            .arg(r.exitCode)
                            .arg(QString::fromUtf8(r.err))));
    // Standard output is kept for answers such as a value, so the usage text may appear on
    // standard error only.
    QVERIFY(r.out.isEmpty());
}

void WatchdogTest::values_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("dword");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected"); // what get prints; empty: absent

    QTest::newRow("server") << "ProxyServer" << kClientProxy << false << true << kClientProxy;
    QTest::newRow("server, non-ASCII") << "ProxyServer" << QStringLiteral("代理.example:8080") << false << true
                                       << QStringLiteral("代理.example:8080");
    // Storing an empty text succeeds, yet get must then report the value as absent. Empty and
    // missing are the same to a reader, though the storage may tell them apart.
    QTest::newRow("server, empty") << "ProxyServer" << "" << false << true << "";
    QTest::newRow("bypass list as one argument") << "ProxyOverride" << kBypassList << false << true << kBypassList;
    QTest::newRow("bypass list, non-ASCII") << "ProxyOverride" << QStringLiteral("内网.example;<local>") << false
                                            << true << QStringLiteral("内网.example;<local>");
    QTest::newRow("bypass list, empty") << "ProxyOverride" << "" << false << true << "";
    QTest::newRow("enable, dword 1") << "ProxyEnable" << "1" << true << true << "1";
    QTest::newRow("enable, dword 0") << "ProxyEnable" << "0" << true << true << "0";
    // Text and number read back alike, so a caller of get cannot see which type is stored.
    QTest::newRow("enable, text 1") << "ProxyEnable" << "1" << false << true << "1";
    QTest::newRow("name in other case") << "proxyserver" << "h.example:3128" << false << true << "h.example:3128";
    QTest::newRow("dword, not a number") << "ProxyEnable" << "on" << true << false << "";
    // This is 2^32, one more than a DWORD can hold. Cut to 32 bits it would become 0 and turn the
    // proxy off instead of on.
    QTest::newRow("dword, too large") << "ProxyEnable" << "4294967296" << true << false << "";
}

void WatchdogTest::values()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, dword);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);

    QStringList args{"--reg", "set", name, value};
    if (dword)
        args << "dword";
    // Calls helper directly and not set(), because a refusal is an expected result here and its
    // message is checked; set() would warn and, under Wine, try again.
    const Result s = helper(args);
    QVERIFY(!s.crashed);
    if (!accepted) {
        QVERIFY(s.exitCode != 0);
        QVERIFY(!s.err.isEmpty());
        return;
    }
    QCOMPARE(s.exitCode, 0);

    const Result g = helper({"--reg", "get", name});
    QVERIFY(!g.crashed);
    // A value is compared byte for byte: its UTF-8 text and one line feed, with no carriage return
    // even from the Windows helper. Absence shows as a non-zero exit code and no output at all.
    if (expected.isEmpty()) {
        QVERIFY(g.exitCode != 0);
        QCOMPARE(g.out, QByteArray());
    } else {
        QCOMPARE(g.exitCode, 0);
        QCOMPARE(g.out, expected.toUtf8() + "\n");
    }
}

void WatchdogTest::missingValues()
{
    // Nothing set yet: on the Linux desktop the defaults are in force, which
    // nobody set, so they read as absent as on Windows.
    for (const QString &name : {QStringLiteral("ProxyServer"), QStringLiteral("ProxyEnable"),
                                QStringLiteral("ProxyOverride"), QStringLiteral("NoSuchValue")}) {
        // A name the helper does not know must behave like a known one that is not set, for
        // reading as well as for deleting.
        const Result g = helper({"--reg", "get", name});
        QVERIFY(!g.crashed);
        QVERIFY2(g.exitCode != 0, qPrintable(name));
        QCOMPARE(g.out, QByteArray());
        // Deleting what is not there is no error.
        QVERIFY(del(name));
    }
}

void WatchdogTest::deleteValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("dword");
    QTest::addColumn<QString>("afterDelete"); // empty: absent

    // Every backend reports a deleted value as absent (on the Linux desktop
    // the default it falls back to is nobody's setting).
    QTest::newRow("server") << "ProxyServer" << kClientProxy << false << "";
    QTest::newRow("bypass list") << "ProxyOverride" << kBypassList << false << "";
    QTest::newRow("enable") << "ProxyEnable" << "1" << true << "";
    QTest::newRow("enable, off") << "ProxyEnable" << "0" << true << "";
}

void WatchdogTest::deleteValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, dword);
    QFETCH(QString, afterDelete);

    QVERIFY(set(name, value, dword));
    // Proves that the value was there, so that its absence afterwards is the work of del. The
    // `this->` is needed because QFETCH has made a local variable that hides the method of the
    // same name.
    QCOMPARE(this->value(name), std::optional<QString>(value));
    QVERIFY(del(name));
    const auto after = this->value(name);
    QCOMPARE(after, afterDelete.isEmpty() ? std::nullopt : std::optional<QString>(afterDelete));
}

// The values land where the platform's programs read them.
void WatchdogTest::nativeStorage()
{
    QVERIFY(set("ProxyEnable", "1", true));
    QVERIFY(set("ProxyServer", QStringLiteral("代理.example:3128")));
    QVERIFY(set("ProxyOverride", "localhost;10.*;<local>"));
    if (kWine) {
        QCOMPARE(regQuery("ProxyEnable"), QStringLiteral("REG_DWORD 0x1"));
        // Only the type is compared here, since reg query may garble the non-ASCII host. The exact
        // text is checked through the export below.
        QCOMPARE(regQuery("ProxyServer").left(6), QStringLiteral("REG_SZ"));
        QCOMPARE(regQuery("ProxyOverride"), QStringLiteral("REG_SZ localhost;10.*;<local>"));
        const QString exported = regExport();
        QVERIFY2(exported.contains(QStringLiteral("\"ProxyServer\"=\"代理.example:3128\"")), qPrintable(exported));
        // Written without the dword word, the value changes from REG_DWORD to REG_SZ: the type
        // follows the last write, not the name.
        QVERIFY(set("ProxyEnable", "0"));
        QCOMPARE(regQuery("ProxyEnable"), QStringLiteral("REG_SZ 0"));
    } else {
        const QString schema = QStringLiteral("org.gnome.system.proxy");
        QCOMPARE(gsettings({"get", schema, "mode"}), QStringLiteral("'manual'"));
        // GNOME keeps host and port apart and per protocol, so one ProxyServer value has to arrive
        // as four: 代理.example and 3128, for http as well as for https.
        for (const QString &protocol : {QStringLiteral(".http"), QStringLiteral(".https")}) {
            QCOMPARE(gsettings({"get", schema + protocol, "host"}), QStringLiteral("'代理.example'"));
            QCOMPARE(gsettings({"get", schema + protocol, "port"}), QStringLiteral("3128"));
        }
        // In the forms GNOME reads: "10.*" as a network, "<local>" has none.
        QCOMPARE(gsettings({"get", schema, "ignore-hosts"}), QStringLiteral("['localhost', '10.0.0.0/8']"));
        QVERIFY(set("ProxyEnable", "0", true));
        QCOMPARE(gsettings({"get", schema, "mode"}), QStringLiteral("'none'"));
    }
}

void WatchdogTest::refresh()
{
    // A refresh announces settings and must not alter them, so a stored value has to survive it.
    QVERIFY(set("ProxyServer", kClientProxy));
    const Result r = helper({"--refresh"});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(value("ProxyServer"), std::optional<QString>(kClientProxy));
}

void WatchdogTest::fix_data()
{
    QTest::addColumn<QString>("server"); // empty: not set
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("enableAfter");

    // Only the combination of the client's address and a switch that is on gets changed, and then
    // just the switch. Server and bypass list stay as they are in all rows.
    QTest::newRow("left on by the client") << kClientProxy << "1" << "0";
    QTest::newRow("client's address, off") << kClientProxy << "0" << "0";
    QTest::newRow("another proxy") << "10.1.2.3:3128" << "1" << "1";
    // fix() stores the client's bypass list in this row as well, which shows that the list alone
    // does not mark a proxy as the client's.
    QTest::newRow("no server") << "" << "1" << "1";
}

void WatchdogTest::fix()
{
    QFETCH(QString, server);
    QFETCH(QString, enable);
    QFETCH(QString, enableAfter);

    if (!server.isEmpty())
        QVERIFY(set("ProxyServer", server));
    QVERIFY(set("ProxyOverride", kBypassList));
    QVERIFY(set("ProxyEnable", enable, true));

    // The helper gets no journal path here, so the rows exercise the plain rule: without the
    // user's saved values, all that can be done for a proxy at the client's address is to switch
    // it off.
    const Result r = helper({"--fix"});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(value("ProxyEnable"), std::optional<QString>(enableAfter));
    QCOMPARE(value("ProxyServer"), server.isEmpty() ? std::nullopt : std::optional<QString>(server));
    QCOMPARE(value("ProxyOverride"), std::optional<QString>(kBypassList));
}

void WatchdogTest::killByImageName()
{
    const QString victim = image(QStringLiteral("brv-victim"));
    std::vector<QProcess *> victims;
    // Several processes share the name, so ending just the first match would fail the test.
    for (int i = 0; i < 3; ++i) {
        qint64 pid = 0;
        victims.push_back(startSleeper(victim, &pid));
        QVERIFY(pid > 0);
    }
    qint64 pid = 0;
    QProcess *bystander = startSleeper(image(QStringLiteral("brv-bystander")), &pid);
    QVERIFY(pid > 0);

    // Windows compares image names without regard to case.
    const Result r = helper({"--kill", kWine ? victim.toUpper() : victim});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // waitForFinished returns false for a process whose end QProcess has already noticed, so the
    // state has to be asked first.
    for (QProcess *p : victims)
        QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(kRunTimeoutMs));
    QCOMPARE(bystander->state(), QProcess::Running);
    // QProcess learns of an end while it waits or handles events. This short wait gives it the
    // chance to notice a bystander that was ended by mistake; the state by itself could be out of
    // date.
    QVERIFY(!bystander->waitForFinished(300));

    // None left: still a success.
    const Result none = helper({"--kill", victim});
    QVERIFY(!none.crashed);
    QCOMPARE(none.exitCode, 0);
}

void WatchdogTest::killNeverEndsItself()
{
    // A copy of the helper under its own name, so that no other helper of the
    // machine shares the image name.
    const QString name = image(QStringLiteral("brv-helper-copy"));
    const QString copy = copyProgram(m_helper, QStringLiteral("programs"), name);
    // The running helper matches the very name it is told to end. Had it ended itself, the run
    // would show as a crash or a non-zero exit code, so exit code 0 means that it left itself out.
    const Result r = helper({"--kill", name}, copy);
    QVERIFY(r.finished);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
}

void WatchdogTest::run_data()
{
    QTest::addColumn<QString>("arguments"); // appended to the quoted program path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("exit 0") << "exit 0" << 0 << QByteArray();
    QTest::newRow("exit 3") << "exit 3" << 3 << QByteArray();
    // Above 127, so a code passed through a signed byte would come back as -56.
    QTest::newRow("exit 200") << "exit 200" << 200 << QByteArray();
    QTest::newRow("quoted argument with blanks") << "args \"a b\" c" << 0 << QByteArray("a b\nc\n");
    // A backslash before a quote makes the quote part of the argument, both inside a quoted
    // stretch and outside one.
    QTest::newRow("escaped quotes") << R"(args "say \"hi\"" x\"y)" << 0 << QByteArray("say \"hi\"\nx\"y\n");
    // Backslashes stand for themselves unless a quote follows. In "D:\dir with blank\\" the last
    // two give one backslash and leave the quote free to close the argument. The same Windows
    // rules are asked of the Linux helper.
    QTest::newRow("backslashes") << R"(args C:\dir\ "D:\dir with blank\\")" << 0
                                 << QByteArray("C:\\dir\\\nD:\\dir with blank\\\n");
    // A bare pair of quotes is still an argument. It prints as a blank line, which would be
    // missing if the helper dropped it.
    QTest::newRow("empty argument") << "args \"\" z" << 0 << QByteArray("\nz\n");
    QTest::newRow("non-ASCII") << QStringLiteral("args 代理 \"节点 一\"") << 0
                               << QStringLiteral("代理\n节点 一\n").toUtf8();
}

void WatchdogTest::run()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    // The program sits in a folder with a blank in its name.
    const QString program = copyProgram(m_testProgram, QStringLiteral("a folder"), image(QStringLiteral("tool")));
    // Passing both texts to one arg() call replaces them in a single pass, so a percent sign in
    // the path is not taken for a placeholder. The result has the form "…/a folder/tool" exit 3,
    // and without the quotes the path would end at its blank.
    const QString commandLine = QStringLiteral("\"%1\" %2").arg(nativePath(program), arguments);
    const Result r = helper({"--run", commandLine});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, output);
}

void WatchdogTest::runCannotStart_data()
{
    QTest::addColumn<QString>("commandLine");
    // A row may use m_tmp and nativePath because QtTest calls the data methods after initTestCase.
    QTest::newRow("no such program") << "\"" + nativePath(m_tmp.filePath("no such folder/tool")) + "\" exit 0";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void WatchdogTest::runCannotStart()
{
    QFETCH(QString, commandLine);
    const Result r = helper({"--run", commandLine});
    QVERIFY(!r.crashed);
    // One code for every failure to start. A program could itself return 127, so the message on
    // standard error is required as well.
    QCOMPARE(r.exitCode, 127);
    QVERIFY(!r.err.isEmpty());
}

void WatchdogTest::runFindsSystemProgramFirst_data()
{
    QTest::addColumn<QString>("folder"); // where a program named like the shell is planted
    QTest::newRow("beside the helper") << "helper";
    QTest::newRow("in the current folder") << "current";
}

// A program named without a folder is the system's, even when one of that
// name lies next to the helper or in the current folder (where Windows'
// CreateProcess looks first).
void WatchdogTest::runFindsSystemProgramFirst()
{
    QFETCH(QString, folder);
    const QString shell = kWine ? QStringLiteral("cmd.exe") : QStringLiteral("sh");
    // The helper runs from a folder of its own, so that a program can be planted beside it without
    // writing to the build folder.
    const QString helperCopy = copyProgram(m_helper, QStringLiteral("helper"), image(QStringLiteral("watchdog")));
    m_workingDir = m_tmp.filePath(QStringLiteral("current"));
    QVERIFY(QDir().mkpath(m_workingDir));
    // Copies outlive a row, so the plant from the other row is removed first. Otherwise the second
    // row would test both places at once and a failure would not tell which one was searched.
    QFile::remove(QDir(m_tmp.filePath(folder == "helper" ? "current" : "helper")).filePath(shell));
    copyProgram(m_testProgram, folder, shell);

    const QString commandLine = kWine ? QStringLiteral("cmd /c exit 7") : QStringLiteral("sh -c \"exit 7\"");
    const Result r = helper({"--run", commandLine}, helperCopy);
    QVERIFY(!r.crashed);
    // The test program knows none of the shell's arguments, so a plant would print its usage and
    // exit with 2. Looking for that text first gives a clearer message than a wrong exit code.
    QVERIFY2(!r.out.contains("usage: test_program"), "a planted program ran");
    QCOMPARE(r.exitCode, 7);
}

void WatchdogTest::watchAfterClientCrash_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("enableAfter");

    QTest::newRow("client's proxy on") << kClientProxy << "0";
    QTest::newRow("another proxy on") << "10.1.2.3:3128" << "1";
}

void WatchdogTest::watchAfterClientCrash()
{
    QFETCH(QString, server);
    QFETCH(QString, enableAfter);

    QVERIFY(set("ProxyServer", server));
    QVERIFY(set("ProxyOverride", kBypassList));
    QVERIFY(set("ProxyEnable", "1", true));
    qint64 clientPid = 0, corePid = 0;
    QProcess *client = startSleeper(image(QStringLiteral("brv-client")), &clientPid);
    // A sleeper under the core's image name stands in for the core. The helper is told only the
    // client's id, so it has to find this process by name.
    QProcess *core = startSleeper(image(QStringLiteral("mihomo")), &corePid);
    QVERIFY(clientPid > 0 && corePid > 0);

    QProcess *watchdog = startHelper({"--watch", QString::number(clientPid)});
    // This wait is both a check and a delay: it fails if the helper gives up early, and it lets
    // the helper reach its wait before the client is ended.
    QVERIFY2(!watchdog->waitForFinished(kSettleMs), "the helper must keep watching while the client runs");

    // On Linux this is SIGKILL, which leaves the client no chance to put anything back, as in a
    // real crash.
    client->kill();
    QElapsedTimer sinceCrash;
    sinceCrash.start();
    // Both waits share one second counted from the kill: if the helper takes 300 ms, the core has
    // 700 ms left. The floor of zero matters because a negative time makes waitForFinished wait
    // without limit. Both results are stored before they are checked, so that a failure report
    // does not eat into the time.
    const auto left = [&] { return int(qMax<qint64>(0, 1000 - sinceCrash.elapsed())); };
    const bool watchdogDone = watchdog->state() == QProcess::NotRunning || watchdog->waitForFinished(left());
    const bool coreGone = core->state() == QProcess::NotRunning || core->waitForFinished(left());
    QVERIFY2(watchdogDone, "the helper did not finish within one second of the client's end");
    QVERIFY2(coreGone, "the core was not ended within one second of the client's end");
    QCOMPARE(watchdog->exitStatus(), QProcess::NormalExit);
    QCOMPARE(watchdog->exitCode(), 0);

    QCOMPARE(value("ProxyEnable"), std::optional<QString>(enableAfter));
    QCOMPARE(value("ProxyServer"), std::optional<QString>(server));
    QCOMPARE(value("ProxyOverride"), std::optional<QString>(kBypassList));
}

// A line for each change of the proxy values, whoever made it, until the
// watched process ends; one that has ended already is no process to watch.
void WatchdogTest::monitor()
{
    qint64 clientPid = 0;
    QProcess *client = startSleeper(image(QStringLiteral("brv-client")), &clientPid);
    QVERIFY(clientPid > 0);
    QProcess *monitor = startHelper({"--monitor", QString::number(clientPid)});
    QVERIFY2(!monitor->waitForFinished(kSettleMs), "the helper must keep watching while the client runs");

    const QList<std::pair<QString, QString>> changes{
        {"ProxyServer", "10.1.2.3:3128"}, {"ProxyEnable", "1"}, {"ProxyOverride", "intra.example;<local>"}};
    for (const auto &[name, newValue] : changes) {
        // Throws away lines that belong to earlier changes, so the line awaited below has to come
        // from this one.
        monitor->readAllStandardOutput();
        QVERIFY(set(name, newValue, name == QStringLiteral("ProxyEnable")));
        QByteArray out;
        // The macro evaluates its condition again on each try, so += gathers the output over
        // several reads. A line that arrives as "chan" and "ged\n" is still found.
        QTRY_VERIFY2_WITH_TIMEOUT((out += monitor->readAllStandardOutput()).contains("changed\n"),
                                  qPrintable(name + QStringLiteral(" changed unseen")), kRunTimeoutMs);
        QVERIFY(!out.contains("\n\n"));
    }

    client->kill();
    // On Linux an ended child keeps its process id until its parent has waited for it. After this
    // wait the id is free, so the second --monitor below really names a process that is gone.
    QVERIFY(client->waitForFinished(kRunTimeoutMs));
    QVERIFY2(monitor->waitForFinished(kRunTimeoutMs), "the helper did not end with the client");
    QCOMPARE(monitor->exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor->exitCode(), 0);

    const Result gone = helper({"--monitor", QString::number(clientPid)});
    QVERIFY(gone.finished);
    QCOMPARE(gone.exitCode, 0);
}

void WatchdogTest::watchAfterNormalStop()
{
    QVERIFY(set("ProxyServer", kClientProxy));
    QVERIFY(set("ProxyEnable", "1", true));
    qint64 clientPid = 0, corePid = 0;
    QProcess *client = startSleeper(image(QStringLiteral("brv-client")), &clientPid);
    QProcess *core = startSleeper(image(QStringLiteral("mihomo")), &corePid);
    QVERIFY(clientPid > 0 && corePid > 0);

    QProcess *watchdog = startHelper({"--watch", QString::number(clientPid)});
    QVERIFY(!watchdog->waitForFinished(kSettleMs));

    // A disconnect: the client ends the helper, then goes away itself.
    watchdog->terminate();
    // Only the end is checked and not the exit status, as a helper stopped by a signal may count
    // as crashed. Waiting here keeps the order strict: the helper must be gone before the client
    // ends.
    QVERIFY(watchdog->waitForFinished(kRunTimeoutMs));
    client->kill();
    QVERIFY(client->waitForFinished(kRunTimeoutMs));
    // One second is the time watchAfterClientCrash allows for ending the core. If it is still
    // alive after that, nothing of the stopped helper went on to do the repair. The proxy values
    // must be untouched too, since after a normal stop restoring them is the client's task.
    QVERIFY(!core->waitForFinished(1000));

    QCOMPARE(core->state(), QProcess::Running);
    QCOMPARE(value("ProxyEnable"), std::optional<QString>("1"));
    QCOMPARE(value("ProxyServer"), std::optional<QString>(kClientProxy));
}

// ---------------------------------------------------------------- proxy journal

// Rows of journals (of the current login name unless said otherwise), each
// against a proxy still pointing at the core and against another proxy.
void WatchdogTest::journalRows(bool defaultLocation)
{
    QTest::addColumn<QString>("server");  // the proxy when the client died
    QTest::addColumn<QString>("kind");    // file, missing, symlink, foreign owner
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("restored"); // ProxyEnable, ProxyServer, ProxyOverride
    QTest::addColumn<bool>("atDefault");  // --fix without --journal

    // The second line ties a journal to a login name. It uses the name found in initTestCase,
    // because a journal of anyone else is refused, as the "another user" row checks.
    const QByteArray head = "brivane-proxy-journal 1\nuser=" + m_user + "\n";
    // The value lines have a fixed order, which "names out of order" breaks. The escaped bytes are
    // the UTF-8 form of 内网, which `restored` spells as text.
    const QByteArray values = "ProxyEnable=1\nProxyServer=corp.example:3128\n"
                              "ProxyOverride=intra.example;10.*;\xe5\x86\x85\xe7\xbd\x91.example;<local>\n";
    const QStringList restored{"1", "corp.example:3128", QStringLiteral("intra.example;10.*;内网.example;<local>")};
    const QByteArray valid = signedJournal(head + values);

    struct Case {
        const char *name;
        QString kind;
        QByteArray journal;
        bool valid;
        QStringList restored;
    };
    // Most bad journals are signed again, so that just the named flaw can cause the refusal. "bad
    // sum" replaces the final digit, which sits one byte before the last line feed, by a different
    // one. "truncated" cuts six bytes, five digits and the line feed. "trailing data" adds a line
    // after the sum. In "oversize" one value alone takes 65536 bytes. A journal without
    // ProxyEnable is valid and restores the switch as "0", while any other value it lacks is
    // deleted.
    std::vector<Case> cases{
        {"valid", "file", valid, true, restored},
        {"valid, absent values", "file", signedJournal(head + "ProxyServer=corp.example:3128\n"), true,
         {"0", "corp.example:3128", kAbsent}},
        {"valid, escapes", "file",
         signedJournal(head + "ProxyEnable=0\nProxyServer=corp.example:3128\nProxyOverride=a\\\\b;two\\nlines;c\\rr\n"),
         true, {"0", "corp.example:3128", "a\\b;two\nlines;c\rr"}},
        // Stored as an empty text, which reads as absent like a missing value.
        {"valid, empty value", "file", signedJournal(head + "ProxyEnable=0\nProxyServer=corp.example:3128\nProxyOverride=\n"),
         true, {"0", "corp.example:3128", kAbsent}},
        {"missing", "missing", {}, false, {}},
        {"bad sum", "file", valid.left(valid.size() - 2) + (valid.at(valid.size() - 2) == '0' ? "1\n" : "0\n"), false, {}},
        {"bad first line", "file", signedJournal("brivane-proxy-journal 2\nuser=" + m_user + "\n" + values), false, {}},
        {"unknown name", "file", signedJournal(head + values + "ProxyBypass=x\n"), false, {}},
        {"names out of order", "file", signedJournal(head + "ProxyServer=corp.example:3128\nProxyEnable=1\n"), false, {}},
        {"bad escape", "file", signedJournal(head + "ProxyEnable=1\nProxyServer=corp\\t:3128\n"), false, {}},
        {"truncated", "file", valid.left(valid.size() - 6), false, {}},
        {"trailing data", "file", valid + "ProxyEnable=1\n", false, {}},
        {"oversize", "file", signedJournal(head + "ProxyEnable=1\nProxyOverride=" + QByteArray(65536, 'x') + "\n"), false, {}},
        {"another user", "file", signedJournal("brivane-proxy-journal 1\nuser=" + m_user + "-other\n" + values), false, {}},
    };
    // The contents are valid in both, so the kind of file or its owner must be what makes the
    // helper refuse them.
    if (!kWine) {
        cases.push_back({"symbolic link", "symlink", valid, false, {}});
        // Only root can give a file to another user.
        if (geteuid() == 0)
            cases.push_back({"another owner", "foreign owner", valid, false, {}});
    }
    for (const Case &c : cases) {
        for (const QString &server : {kClientProxy, QStringLiteral("10.1.2.3:3128")}) {
            const char *proxy = server == kClientProxy ? "core" : "other proxy";
            // journalRepair compares the finished name, such as "valid, empty value, core", to
            // pick extra checks. Renaming a case or the proxy label would silently turn those off.
            QTest::addRow("%s, %s", c.name, proxy)
                << server << c.kind << c.journal << c.valid << c.restored << false;
        }
    }
    // Asked for by the --fix rows only; --watch is tested with an explicit path.
    if (defaultLocation)
        QTest::newRow("valid, default location, core") << kClientProxy << "file" << valid << true << restored << true;
}

// Sets up the proxy the client left and the journal, runs the repair, and
// checks the three rules: a valid journal brings the user's values back (core)
// or is stale (other proxy) and goes; anything else is left in place, and a
// proxy at the core is just switched off.
void WatchdogTest::journalRepair(bool watchMode)
{
    QFETCH(QString, server);
    QFETCH(QString, kind);
    QFETCH(QByteArray, journal);
    QFETCH(bool, valid);
    QFETCH(QStringList, restored);
    QFETCH(bool, atDefault);

    QString path = m_tmp.filePath(QStringLiteral("profile/proxy-journal"));
    if (atDefault) {
        if (kWine) {
            path = m_winePrefix + QStringLiteral("/drive_c/users/%1/AppData/Roaming").arg(QString::fromUtf8(m_user));
        } else {
            // Without this variable the data folder falls back to .local/share under HOME, which
            // points into m_tmp. A value inherited from the caller's session would send the helper
            // elsewhere.
            m_envRemoved << QStringLiteral("XDG_DATA_HOME");
            path = m_tmp.filePath(QStringLiteral("home/.local/share"));
        }
        path += QStringLiteral("/Brivane/BrivaneVPN/proxy-journal");
    }
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // The profile folder is not emptied between rows. remove() takes away a symbolic link itself
    // and not the file it points to, so a link left by an earlier row cannot redirect the write
    // below.
    QFile::remove(path);
    const QString target = m_tmp.filePath(QStringLiteral("profile/elsewhere"));
    // For a symbolic link the journal is written to the target, and the link is put at the path
    // the helper gets.
    const QString written = kind == "symlink" ? target : path;
    if (kind != "missing") {
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(journal), journal.size());
        file.close();
    }
#ifdef Q_OS_UNIX
    if (kind == "symlink")
        QVERIFY(QFile::link(target, path));
    // Done last, after the journal has been written and closed, so that contents and path are
    // already right and the owner is the one thing that differs.
    if (kind == "foreign owner")
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
#endif
    const auto journalLeft = [&] {
        // exists() follows links and is false for one whose target is gone, so the link itself has
        // to be asked about separately.
        return QFileInfo(path).isSymLink() || QFile::exists(path);
    };

    QVERIFY(set("ProxyServer", server));
    QVERIFY(set("ProxyOverride", kBypassList));
    QVERIFY(set("ProxyEnable", "1", true));

    QStringList args;
    if (watchMode) {
        // The client: a child process that is watched and then ends.
        qint64 clientPid = 0;
        QProcess *client = startSleeper(image(QStringLiteral("brv-client")), &clientPid);
        QVERIFY(clientPid > 0);
        // No time to settle is given here: the client may end before the helper has begun to wait
        // for it, and the values must be repaired all the same.
        QProcess *watchdog = startHelper({"--watch", QString::number(clientPid), "--journal", nativePath(path)});
        client->kill();
        QVERIFY(watchdog->waitForFinished(kRunTimeoutMs));
        QCOMPARE(watchdog->exitStatus(), QProcess::NormalExit);
        QCOMPARE(watchdog->exitCode(), 0);
    } else {
        const Result r = helper(atDefault ? QStringList{"--fix"} : QStringList{"--fix", "--journal", nativePath(path)});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
    }

    QStringList expected{"1", server, kBypassList}; // untouched
    if (server == kClientProxy)
        expected = valid ? restored : QStringList{"0", kClientProxy, kBypassList};
    const QStringList names{"ProxyEnable", "ProxyServer", "ProxyOverride"};
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(value(names[i]), expected[i] == kAbsent ? std::nullopt : std::optional<QString>(expected[i]));
    // value() reports an empty text and a missing value alike, and hides the stored type. The
    // platform's own tools are asked here because they show both.
    if (server == kClientProxy && valid) {
        // ProxyEnable is a number; an empty value is kept as an empty text.
        if (kWine) {
            QCOMPARE(regQuery("ProxyEnable"), QStringLiteral("REG_DWORD 0x%1").arg(expected[0]));
            if (QTest::currentDataTag() == QByteArray("valid, empty value, core"))
                QCOMPARE(regQuery("ProxyOverride"), QStringLiteral("REG_SZ"));
        } else if (QTest::currentDataTag() == QByteArray("valid, empty value, core")) {
            // GVariant's text for an empty list of strings; the prefix gives the type, which an
            // empty list cannot show by itself.
            QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), QStringLiteral("@as []"));
        }
    }

    if (valid) {
        QVERIFY2(!journalLeft(), "a valid journal must be deleted");
    } else if (kind != "missing") {
        QVERIFY2(journalLeft(), "an invalid journal must be left in place");
        // For a symbolic link this reads the target, so the helper must have left alone both the
        // link and the file behind it.
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), journal);
    }
    QFile::remove(path);
}

void WatchdogTest::journalFix_data()
{
    journalRows(true);
}

void WatchdogTest::journalFix()
{
    journalRepair(false);
}

void WatchdogTest::journalWatch_data()
{
    journalRows(false);
}

void WatchdogTest::journalWatch()
{
    journalRepair(true);
}

// Rows of a proxy the client left part way: each value either the user's
// from the journal or the client's own (ended while switching, connected or
// while restoring), or one value that is neither (set since by someone else).
void WatchdogTest::journalMixtures_data()
{
    QTest::addColumn<QStringList>("journal"); // ProxyEnable, ProxyServer, ProxyOverride as kept
    QTest::addColumn<QStringList>("now");     // as the client left them
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("pac");            // the user's mode is automatic (Linux)
    QTest::addColumn<bool>("watchMode");

    const QStringList users{"0", "corp.example:3128", QStringLiteral("intra.example;内网.example;<local>")};
    const QStringList client{"1", kClientProxy, kBypassList};
    const QStringList names{"switch", "server", "bypass list"};
    for (const bool watchMode : {false, true}) {
        const char *mode = watchMode ? "watch" : "fix";
        // Bit i of the counter says whose value i is. For 5, binary 101, switch and bypass list
        // are the client's and the server is the user's: {"1", "corp.example:3128", bypass list}.
        // All eight mixtures must end as the user's three values, including 0, where nothing is
        // left to repair.
        for (int mixture = 0; mixture < 8; ++mixture) {
            QStringList now, whose;
            for (int i = 0; i < 3; ++i) {
                const bool clients = mixture & (1 << i);
                now << (clients ? client[i] : users[i]);
                whose << QStringLiteral("%1 %2").arg(names[i], clients ? "client's" : "user's");
            }
            QTest::addRow("%s: %s", mode, qPrintable(whose.join(", ")))
                << users << now << users << false << watchMode;
        }
        const QStringList nothing{kAbsent, kAbsent, kAbsent};
        // An absent switch in the journal comes back as "0", not as absent: the proxy is off
        // either way. The bypass list, which the user did not have, has to be deleted.
        QTest::addRow("%s: nothing of the user's, half restored", mode)
            << nothing << QStringList{"1", kAbsent, kBypassList} << QStringList{"0", kAbsent, kAbsent} << false
            << watchMode;
        if (!kWine) {
            // The switch never happened: the automatic mode stays as it is.
            QTest::addRow("%s: automatic mode, half switched", mode)
                << QStringList{"0", kAbsent, kAbsent} << QStringList{"0", kClientProxy, kBypassList}
                << QStringList{"0", kAbsent, kAbsent} << true << watchMode;
        }
        // Changed since: left alone, the journal out of date.
        QTest::addRow("%s: server changed since", mode)
            << users << QStringList{"1", "10.9.9.9:8080", kBypassList} << QStringList{"1", "10.9.9.9:8080", kBypassList}
            << false << watchMode;
        // One value that is neither the user's nor the client's is enough to leave all three
        // alone. Here the proxy still points at the core and is on, so without a journal it would
        // have been switched off.
        QTest::addRow("%s: bypass list changed since", mode)
            << users << QStringList{"1", kClientProxy, "mine.example"} << QStringList{"1", kClientProxy, "mine.example"}
            << false << watchMode;
        // The client's switch is "1", so a foreign "0" can be told apart only if the user's was
        // "1" as well. With `users`, whose switch is "0", this row would look like a half-finished
        // restore.
        const QStringList usersOn{"1", users[1], users[2]};
        QTest::addRow("%s: switch changed since", mode)
            << usersOn << QStringList{"0", kClientProxy, kBypassList} << QStringList{"0", kClientProxy, kBypassList}
            << false << watchMode;
    }
}

void WatchdogTest::journalMixtures()
{
    QFETCH(QStringList, journal);
    QFETCH(QStringList, now);
    QFETCH(QStringList, after);
    QFETCH(bool, pac);
    QFETCH(bool, watchMode);
    const QStringList names{"ProxyEnable", "ProxyServer", "ProxyOverride"};

    // Absent values are left out and the rest keep the order the journal demands. The values used
    // in these rows hold no backslash or line break, so they can be written without escaping.
    QByteArray body = "brivane-proxy-journal 1\nuser=" + m_user + "\n";
    for (int i = 0; i < 3; ++i) {
        if (journal[i] != kAbsent)
            body += names[i].toUtf8() + '=' + journal[i].toUtf8() + '\n';
    }
    const QString path = m_tmp.filePath(QStringLiteral("profile/proxy-journal"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
        // The inner block closes the file, and so flushes it, before a helper reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(signedJournal(body)) > 0);
    }

    // The user's own as the journal kept them, then the client's part.
    const QString schema = QStringLiteral("org.gnome.system.proxy");
    // The automatic mode cannot be expressed through the three values, so it is set with the
    // desktop's own tool. Through --reg it merely reads as a switch of "0".
    if (pac) {
        gsettings({"set", schema, "autoconfig-url", "http://wpad.example/proxy.pac"});
        gsettings({"set", schema, "mode", "auto"});
    }
    const auto put = [&](int i, const QString &value) {
        return value == kAbsent ? del(names[i]) : set(names[i], value, i == 0);
    };
    // Under the automatic mode the switch is not written here, because setting "0" would replace
    // that mode by no proxy at all.
    for (const int i : {1, 2, 0}) {
        if (i != 0 || !pac)
            QVERIFY(put(i, journal[i]));
    }
    // Values that are the same in both lists are not written again, which matters for the
    // automatic mode: its switch is "0" before and after, and must not be touched.
    for (const int i : {1, 2, 0}) {
        if (now[i] != journal[i])
            QVERIFY(put(i, now[i]));
    }
    // Checks the starting point, so that a failure further down can be blamed on the repair and
    // not on the setup.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(value(names[i]), now[i] == kAbsent ? std::nullopt : std::optional<QString>(now[i]));

    if (watchMode) {
        qint64 clientPid = 0;
        QProcess *client = startSleeper(image(QStringLiteral("brv-client")), &clientPid);
        QVERIFY(clientPid > 0);
        QProcess *watchdog = startHelper({"--watch", QString::number(clientPid), "--journal", nativePath(path)});
        client->kill();
        QVERIFY(watchdog->waitForFinished(kRunTimeoutMs));
        QCOMPARE(watchdog->exitStatus(), QProcess::NormalExit);
        QCOMPARE(watchdog->exitCode(), 0);
    } else {
        const Result r = helper({"--fix", "--journal", nativePath(path)});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
    }

    for (int i = 0; i < 3; ++i)
        QCOMPARE(value(names[i]), after[i] == kAbsent ? std::nullopt : std::optional<QString>(after[i]));
    // ProxyEnable reads "0" both for the automatic mode and for no proxy, so the check above
    // cannot tell whether the mode survived.
    if (pac) {
        QCOMPARE(gsettings({"get", schema, "mode"}), QStringLiteral("'auto'"));
        QCOMPARE(gsettings({"get", schema, "autoconfig-url"}), QStringLiteral("'http://wpad.example/proxy.pac'"));
    }
    // Required of all rows, also where the values were left alone: a journal that is out of date
    // must not be applied by a later repair.
    QVERIFY2(!QFile::exists(path), "the journal must be deleted");
}

// ---------------------------------------------------------------- Linux desktop

void WatchdogTest::pacModeRoundTrip_data()
{
    QTest::addColumn<QStringList>("desktop"); // gsettings set commands: schema key value, ...
    QTest::addColumn<bool>("stateUnderHome"); // no XDG_STATE_HOME: ~/.local/state

    const QString s = QStringLiteral("org.gnome.system.proxy");
    QTest::newRow("automatic (PAC)") << QStringList{s, "autoconfig-url", "http://wpad.example/proxy.pac",
                                                    s, "mode", "auto"}
                                     << false;
    QTest::newRow("automatic (PAC), state under HOME")
        << QStringList{s, "autoconfig-url", "http://wpad.example/proxy.pac", s, "mode", "auto"} << true;
    QTest::newRow("no proxy") << QStringList{s, "mode", "none"} << false;
    QTest::newRow("own manual proxy") << QStringList{s + ".http", "host", "corp.example", s + ".http", "port",
                                                     "3128", s + ".https", "host", "corp.example", s + ".https",
                                                     "port", "3128", s, "ignore-hosts", "['intra.example']",
                                                     s, "mode", "manual"}
                                      << false;
    // Patterns GNOME does not read (an older client's list, say) come back
    // as they were, untranslated.
    QTest::newRow("own list in Windows patterns")
        << QStringList{s, "ignore-hosts", "['10.*', '<local>', 'intra.example', '192.168.0.0/16']", s, "mode", "none"}
        << false;
}

// Connect and disconnect exactly as the client does: read the three values,
// write its own, then write the saved ones back (deleting absent ones).
void WatchdogTest::pacModeRoundTrip()
{
    if (kWine)
        QSKIP("desktop proxy modes exist on Linux only");
    QFETCH(QStringList, desktop);
    QFETCH(bool, stateUnderHome);
    // Has to precede the first gsettings or helper call, since each process takes its environment
    // when it is started.
    if (stateUnderHome)
        m_envRemoved << QStringLiteral("XDG_STATE_HOME");

    // The list is flat, three entries to a setting: with six entries, i takes the values 0 and 3.
    for (int i = 0; i + 2 < desktop.size(); i += 3)
        gsettings({"set", desktop[i], desktop[i + 1], desktop[i + 2]});
    const QStringList schemaArgs{"list-recursively", "org.gnome.system.proxy"};
    // The dump also shows what the three values cannot express, such as the mode and the PAC
    // address, so comparing it at the end finds losses that get would hide.
    const QString before = gsettings(schemaArgs);
    const bool pac = before.contains("org.gnome.system.proxy mode 'auto'");

    const auto savedServer = value("ProxyServer");
    const auto savedEnable = value("ProxyEnable");
    const auto savedOverride = value("ProxyOverride");
    // The rows set a mode themselves, so the switch is somebody's setting and has to be readable.
    // Only an untouched default would count as absent.
    QVERIFY(savedEnable.has_value());
    QVERIFY(set("ProxyEnable", "1", true));
    QVERIFY(set("ProxyServer", kClientProxy));
    QVERIFY(set("ProxyOverride", kBypassList));
    QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));
    const QString memory = stateUnderHome ? m_tmp.filePath("home/.local/state/brivane-vpn/proxy-mode")
                                          : m_tmp.filePath("state/brivane-vpn/proxy-mode");
    // The former mode is written to a file only if it was automatic. The other modes can be
    // rebuilt from the three values, so no file may appear for them.
    QCOMPARE(QFile::exists(memory), pac);

    QVERIFY(savedServer ? set("ProxyServer", *savedServer) : del("ProxyServer"));
    // For the automatic rows the saved switch is "0", and writing it back must bring 'auto' and
    // not 'none'. That is what the remembered mode is for.
    QVERIFY(set("ProxyEnable", savedEnable.value_or("0"), true));
    QVERIFY(savedOverride ? set("ProxyOverride", *savedOverride) : del("ProxyOverride"));

    QCOMPARE(gsettings(schemaArgs), before);
    // A mode that stayed behind would be applied by some later "0", long after the user had chosen
    // otherwise.
    QVERIFY(!QFile::exists(memory));
}

void WatchdogTest::repairBringsBackPacMode()
{
    if (kWine)
        QSKIP("desktop proxy modes exist on Linux only");
    const QString s = QStringLiteral("org.gnome.system.proxy");
    gsettings({"set", s, "autoconfig-url", "http://wpad.example/proxy.pac"});
    gsettings({"set", s, "mode", "auto"});

    // The client switched on, then died without restoring.
    QVERIFY(set("ProxyEnable", "1", true));
    QVERIFY(set("ProxyServer", kClientProxy));
    // There is no journal in this test; the client's address alone triggers the repair. Switching
    // off then has to return to the remembered automatic mode.
    QCOMPARE(helper({"--fix"}).exitCode, 0);
    QCOMPARE(gsettings({"get", s, "mode"}), QStringLiteral("'auto'"));
    QCOMPARE(gsettings({"get", s, "autoconfig-url"}), QStringLiteral("'http://wpad.example/proxy.pac'"));
    QCOMPARE(value("ProxyEnable"), std::optional<QString>("0"));

    // Nothing remembered any more: "0" now means no proxy at all.
    QVERIFY(set("ProxyEnable", "0", true));
    QCOMPARE(gsettings({"get", s, "mode"}), QStringLiteral("'none'"));
}

void WatchdogTest::missingSchema_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("get") << QStringList{"--reg", "get", "ProxyServer"};
    QTest::newRow("set") << QStringList{"--reg", "set", "ProxyEnable", "1", "dword"};
    QTest::newRow("del") << QStringList{"--reg", "del", "ProxyOverride"};
}

void WatchdogTest::missingSchema()
{
    if (kWine)
        QSKIP("GSettings schemas exist on Linux only");
    QFETCH(QStringList, args);
    const QString empty = m_tmp.filePath("no-schemas");
    QVERIFY(QDir().mkpath(empty));
    // GLib looks for schemas in several places, and GSETTINGS_SCHEMA_DIR is searched in addition
    // to the data folders. All three variables therefore point to the empty folder, or an
    // installed schema would still be found.
    m_extraEnv.insert("GSETTINGS_SCHEMA_DIR", empty);
    m_extraEnv.insert("XDG_DATA_DIRS", empty);
    m_extraEnv.insert("XDG_DATA_HOME", empty);

    const Result r = helper(args);
    QVERIFY(r.finished);
    // GLib aborts a program that opens settings with an unknown schema, so the helper has to look
    // the schema up first and report its absence as an ordinary error.
    QVERIFY(!r.crashed);
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains("schema"), r.err.constData());
}

void WatchdogTest::gnomeResolverBypass_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("direct");

    QTest::newRow("localhost") << "http://localhost/" << true;
    QTest::newRow("loopback") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("loopback, other address") << "http://127.8.9.10/" << true;
    QTest::newRow("10/8") << "http://10.1.2.3/" << true;
    QTest::newRow("10/8 over https") << "https://10.200.0.1/" << true;
    QTest::newRow("172.16/12, first") << "http://172.16.0.1/" << true;
    QTest::newRow("172.16/12, middle") << "http://172.24.5.6/" << true;
    QTest::newRow("172.16/12, last") << "http://172.31.255.254/" << true;
    QTest::newRow("192.168/16") << "http://192.168.1.10/" << true;
    QTest::newRow("below 172.16/12") << "http://172.15.0.1/" << false;
    QTest::newRow("above 172.16/12") << "http://172.32.0.1/" << false;
    QTest::newRow("beside 192.168/16") << "http://192.169.0.1/" << false;
    QTest::newRow("beside 10/8") << "http://11.0.0.1/" << false;
    QTest::newRow("internet") << "http://example.com/" << false;
    // "<local>" has no GNOME form: names without a dot go through the proxy.
    QTest::newRow("name without a dot") << "http://printer/" << false;
}

// What the client writes is read by GNOME's own proxy resolver as meant:
// the bypass list's hosts go direct, everything else through the core.
void WatchdogTest::gnomeResolverBypass()
{
    if (kWine)
        QSKIP("GNOME's proxy resolver exists on Linux only");
    QFETCH(QString, url);
    QFETCH(bool, direct);

    QVERIFY(set("ProxyEnable", "1", true));
    QVERIFY(set("ProxyServer", kClientProxy));
    QVERIFY(set("ProxyOverride", kBypassList));
    // GNOME stores the list in its own notation, yet get must return the client's wording,
    // including "<local>", which has no GNOME form.
    QCOMPARE(value("ProxyOverride"), std::optional<QString>(kBypassList));

    QProcess lookup;
    QProcessEnvironment env = environment();
    // GIO chooses its resolver from the environment. Naming it and declaring a GNOME session keeps
    // the choice from depending on the desktop the tests happen to run under.
    env.insert(QStringLiteral("GIO_USE_PROXY_RESOLVER"), QStringLiteral("gnome"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    lookup.setProcessEnvironment(env);
    lookup.start(QStringLiteral(PROXY_LOOKUP), {url});
    QVERIFY(lookup.waitForFinished(kRunTimeoutMs));
    const QStringList lines = QString::fromUtf8(lookup.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY2(lines.value(0) == QLatin1String("GProxyResolverGnome"),
             "GNOME's proxy resolver is not installed (Debian package glib-networking)");
    // The scheme is that of the connection to the proxy, not of the requested address, so an https
    // address sent through the core would name http here too.
    QCOMPARE(lines.value(1), direct ? QStringLiteral("direct://") : QStringLiteral("http://127.0.0.1:7890"));
}

// Creates a QCoreApplication, which the timed waits need for their event loop, without requiring a
// display.
QTEST_GUILESS_MAIN(WatchdogTest)
#include "tst_watchdog.moc"
