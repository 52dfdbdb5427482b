// Linux side of the watchdog helper. The proxy values live in the desktop's
// proxy settings (GSettings schema org.gnome.system.proxy):
//   ProxyEnable   - "1" while the mode is 'manual', else "0";
//   ProxyServer   - host:port of the HTTP proxy (written to HTTP and HTTPS);
//   ProxyOverride - the ignore-hosts list joined with ";", written in GNOME's
//                   forms (see "bypass list" below).
// A value nobody has set (the desktop's default in force) reads as absent.
// Switching the proxy on from the automatic (PAC) mode remembers that mode in
// $XDG_STATE_HOME/brivane-vpn/proxy-mode so that switching off brings it back.

#include "command_line.h"
#include "helper.h"
#include "system.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries out the helper's system interface on a GNOME-style Linux desktop: proxy values through
// GSettings, processes through pidfds with kill() and /proc as the fallback, and the journal
// through a descriptor that is checked before it is read. Calls that take a value name go through
// valueByName() and then openProxySettings(), which fills one shared set of settings objects;
// finish() syncs and releases them at the end. Switching the mode and writing the bypass list also
// leave small state files, and later calls compare these with the live settings before trusting
// them or clear them. monitorProxyChanges() stands apart, with settings objects and a main loop of
// its own.
extern char **environ;

namespace watchdog::sys {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kProxySchema = "org.gnome.system.proxy";
constexpr const char *kModeManual = "manual";
constexpr const char *kModeNone = "none";
// One deadline is worked out from this per kill request and shared by all the processes ended, so
// the wait stays near five seconds in total however many there are.
constexpr auto kKillWait = std::chrono::seconds(5);

// ---------------------------------------------------------------- settings

struct ProxySettings {
    // Set before the first attempt, so a failure is remembered too: later calls get the same
    // `error` back without looking the schemas up again.
    bool attempted = false;
    std::string error;
    // Opened in the order root, http, https, each only when the one before succeeded. After a
    // partial failure `root` can therefore be set while `https` is null.
    GSettings *root = nullptr;
    GSettings *http = nullptr;
    GSettings *https = nullptr;
};

// The one set of settings objects for the whole process, made on first use and not guarded by a
// lock. Code that gets here without openProxySettings(), such as announceProxyChange() and
// finish(), has to allow for null pointers.
ProxySettings &proxySettings()
{
    static ProxySettings settings;
    return settings;
}

// Opens one schema after checking that it has every key the helper will use, because GLib ends the
// program when a key outside the schema is read. The caller owns the returned object; null means
// `error` has been filled in.
GSettings *openSchema(GSettingsSchemaSource *source, const std::string &id,
                      std::initializer_list<const char *> keys, std::string &error)
{
    // TRUE searches the parent sources as well, so a schema installed in any directory of the
    // default chain is found.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
    if (!schema) {
        error = "the settings schema " + id + " is not installed";
        return nullptr;
    }
    for (const char *key : keys) {
        if (!g_settings_schema_has_key(schema, key)) {
            error = "the settings schema " + id + " has no key '" + key + "'";
            g_settings_schema_unref(schema);
            return nullptr;
        }
    }
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object holds a reference of its own to the schema, so this one can go.
    g_settings_schema_unref(schema);
    return settings;
}

// Opens the proxy schemas once; a missing schema is an error, not an abort.
bool openProxySettings(std::string &error)
{
    ProxySettings &s = proxySettings();
    if (!s.attempted) {
        s.attempted = true;
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        if (!source) {
            s.error = "no settings schemas are installed";
        } else {
            const std::string root = kProxySchema;
            s.root = openSchema(source, root, {"mode", "ignore-hosts"}, s.error);
            if (s.root)
                s.http = openSchema(source, root + ".http", {"host", "port"}, s.error);
            if (s.http)
                s.https = openSchema(source, root + ".https", {"host", "port"}, s.error);
            // A protocol's host and port change together (g_settings_apply):
            // a helper ended in between, or one reading meanwhile, never
            // sees the host of one address with the port of another.
            if (s.https) {
                // From here on, writes to these two objects are only queued: g_settings_apply()
                // sends them and g_settings_revert() drops them. `root` is not delayed, so the
                // mode and ignore-hosts take effect without an apply.
                g_settings_delay(s.http);
                g_settings_delay(s.https);
            }
        }
    }
    // `https` is opened last, so testing it alone covers all three objects.
    if (!s.https) {
        error = s.error;
        return false;
    }
    return true;
}

// GLib hands over a string that the caller must free; it is copied first, and null becomes an
// empty string.
std::string getString(GSettings *settings, const char *key)
{
    gchar *value = g_settings_get_string(settings, key);
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

// GSettings setters return FALSE when the key may not be written, for example when an
// administrator has locked it. `what` completes the error sentence.
Status checked(gboolean written, const char *what)
{
    if (written)
        return Status::success();
    return Status::failure(std::string("the desktop settings refused to change ") + what);
}

// ---------------------------------------------------------------- value names

enum class Value { Enable, Server, Override, Unknown };

bool sameNameIgnoringCase(const std::string &a, const char *b)
{
    // An ASCII comparison does not depend on the locale, so "proxyenable" names the same value as
    // "ProxyEnable" everywhere.
    return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

// Callers treat Unknown differently: reading reports the value as absent, deleting succeeds and
// writing fails.
Value valueByName(const std::string &name)
{
    if (sameNameIgnoringCase(name, "ProxyEnable"))
        return Value::Enable;
    if (sameNameIgnoringCase(name, "ProxyServer"))
        return Value::Server;
    if (sameNameIgnoringCase(name, "ProxyOverride"))
        return Value::Override;
    return Value::Unknown;
}

std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // Some non-blank character exists at this point, so the backward search cannot fail. For " a
    // b\n" the ends are 1 and 3, giving the three characters "a b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts blanks around the digits but no sign and no blanks between them. The ten-digit cap keeps
// the sum far below the 64-bit limit, so "4294967296" is computed exactly and then refused against
// a 32-bit `max`. After a failure `number` may hold a partial result ("12x" leaves 12), so callers
// must look at the return value first.
bool parseNumber(const std::string &text, std::uint64_t max, std::uint64_t &number)
{
    const std::string digits = trimmed(text);
    if (digits.empty() || digits.size() > 10)
        return false;
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number <= max;
}

// "host:port", "[v6address]:port", or a bare host (port 80).
bool parseServer(const std::string &text, std::string &host, int &port)
{
    const std::string value = trimmed(text);
    std::string portText;
    // Brackets mark where an IPv6 address ends: "[::1]:8080" gives host "::1" and port text
    // "8080". Anything after the bracket other than a colon is refused.
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string::npos)
            return false;
        host = value.substr(1, close - 1);
        const std::string rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = value.find(':');
        // The two searches agree when there is one colon or none. With more, as in a bare "::1",
        // the port cannot be told from the address, so the text is refused.
        if (colon != value.rfind(':'))
            return false;
        host = value.substr(0, colon);
        if (colon != std::string::npos)
            portText = value.substr(colon + 1);
    }
    // A blank or a slash means the text is more than a host, such as "proxy/path", and it is
    // refused rather than cut.
    if (host.empty() || host.find_first_of(" \t/") != std::string::npos)
        return false;
    // Reached for "host" and also for "host:" or "[::1]:", where the colon is followed by nothing.
    if (portText.empty()) {
        port = 80;
        return true;
    }
    std::uint64_t number = 0;
    // The range is 1 to 65535: "8080" passes, while "0" and "70000" are refused.
    if (!parseNumber(portText, 65535, number) || number == 0)
        return false;
    port = static_cast<int>(number);
    return true;
}

// ---------------------------------------------------------------- remembered state

// A file of the helper's own under $XDG_STATE_HOME/brivane-vpn (default
// ~/.local/state/brivane-vpn); empty when there is no home.
fs::path stateFile(const char *name)
{
    fs::path base;
    // Only an absolute path is accepted, here and for HOME below, so the state files never depend
    // on the directory the helper was started in.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            // Without a usable HOME, the home directory comes from the password database entry of
            // the real user id.
            const passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return {};
        base = fs::path(home) / ".local" / "state";
    }
    return base / "brivane-vpn" / name;
}

fs::path modeMemoryFile()
{
    return stateFile("proxy-mode");
}

// Only the first line counts. A file that is missing or cannot be read leaves the string empty,
// which switchProxy() takes as nothing to bring back.
std::string rememberedMode()
{
    const fs::path file = modeMemoryFile();
    if (file.empty())
        return {};
    std::ifstream in(file);
    std::string mode;
    std::getline(in, mode);
    return trimmed(mode);
}

// Writes a neighbouring ".new" file and renames it over the old one, so a reader finds either the
// earlier mode or the new one, never half a line.
bool rememberMode(const std::string &mode)
{
    const fs::path file = modeMemoryFile();
    if (file.empty())
        return false;
    std::error_code ec;
    // An error here is not looked at: without the directory the file below cannot be opened and
    // the flush reports the failure. The later rename sets `ec` afresh.
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.string() + ".new";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temporary, std::ios::trunc);
        out << mode << '\n';
        if (!out.flush())
            return false;
    }
    fs::rename(temporary, file, ec);
    return !ec;
}

void forgetMode()
{
    const fs::path file = modeMemoryFile();
    std::error_code ec;
    if (!file.empty())
        fs::remove(file, ec);
}

// Needs openProxySettings() to have succeeded, since `root` is used unchecked. Example: with the
// mode at 'auto', switching on stores "auto" and sets 'manual'; switching off reads "auto" back,
// checks it, sets it and removes the file.
Status switchProxy(bool on)
{
    GSettings *root = proxySettings().root;
    if (on) {
        const std::string current = getString(root, "mode");
        // From 'none' there is nothing to bring back, so an older memory is dropped. When the mode
        // is already 'manual' the memory is left alone; otherwise a second switch-on would lose
        // the 'auto' stored by the first.
        if (current == kModeNone) {
            forgetMode();
        } else if (current != kModeManual && !rememberMode(current)) {
            writeErr("watchdog: warning: cannot remember the proxy mode '" + current
                     + "'; switching off will give 'none'\n");
        }
        return checked(g_settings_set_string(root, "mode", kModeManual), "the proxy mode");
    }
    const std::string earlier = rememberedMode();
    bool restored = false;
    if (!earlier.empty() && earlier != kModeManual && earlier != kModeNone) {
        // The remembered mode is plain text from a file, so it is checked against the modes the
        // schema allows. Text that is not one of them ends in 'none' below.
        GSettingsSchema *schema = nullptr;
        g_object_get(root, "settings-schema", &schema, nullptr);
        GSettingsSchemaKey *key = g_settings_schema_get_key(schema, "mode");
        // A new variant starts with a floating reference; sinking it makes it owned here, so the
        // unref below frees it.
        GVariant *candidate = g_variant_ref_sink(g_variant_new_string(earlier.c_str()));
        const bool valid = g_settings_schema_key_range_check(key, candidate);
        g_variant_unref(candidate);
        g_settings_schema_key_unref(key);
        g_settings_schema_unref(schema);
        restored = valid && g_settings_set_string(root, "mode", earlier.c_str());
    }
    // 'none' is also the fallback when the earlier mode passed the check but could not be set.
    Status status = restored ? Status::success()
                             : checked(g_settings_set_string(root, "mode", kModeNone), "the proxy mode");
    // Comes after the mode is written: a helper ended before this line still has the earlier mode
    // on file for the next switch-off.
    forgetMode();
    return status;
}

// ---------------------------------------------------------------- bypass list
//
// Windows writes the bypass list in patterns of its own ("10.*", "<local>")
// that GNOME does not read: "10.*" matches nothing in ignore-hosts, and GNOME
// has no way at all to say "names without a dot". Writing ProxyOverride puts
// GNOME's forms into ignore-hosts ("10.*" -> 10.0.0.0/8, "172.16.*" to
// "172.31.*" -> 172.16.0.0/12, "<local>" left out). So that reading gives back exactly what
// was written, the written text and the list made of it are kept in
// $XDG_STATE_HOME/brivane-vpn/proxy-override; reading answers that text for
// as long as ignore-hosts still holds that list, and the list itself (joined
// with ";") once anyone else has changed it.
//
// The first write over a list of the user's own also keeps that list's text.
// Writing exactly that text again (the client restoring what it read) puts
// the user's list back as it was, untranslated, and forgets the rest.

using HostList = std::vector<std::string>;

// Gives the list in force, which is the desktop's default when nobody has set one; userHasSet()
// tells the two apart.
HostList ignoreHosts(GSettings *root)
{
    HostList list;
    gchar **hosts = g_settings_get_strv(root, "ignore-hosts");
    for (gchar **h = hosts; h && *h; ++h)
        list.emplace_back(*h);
    g_strfreev(hosts);
    return list;
}

// Whether the user (or this helper) has set the key, rather than the
// desktop's default being in force.
bool userHasSet(GSettings *settings, const char *key)
{
    GVariant *value = g_settings_get_user_value(settings, key);
    if (!value)
        return false;
    g_variant_unref(value);
    return true;
}

std::string joined(const HostList &list)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i)
        text += (i ? ";" : "") + list[i];
    return text;
}

// Every part between semicolons, empty ones included: the exact inverse of
// joined() for a list read from the desktop.
HostList splitExactly(const std::string &text)
{
    HostList list;
    // An empty text stands for a list without entries; the loop below would turn it into one empty
    // entry.
    if (text.empty())
        return list;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(';', start);
        // "a;;b" gives "a", "" and "b". The empty middle part is kept so that a user's list goes
        // back entry for entry.
        list.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return list;
        start = end + 1;
    }
}

// An IPv4 network: "10.*" is 10.0.0.0/8, "192.168.1.*" 192.168.1.0/24.
struct Network {
    std::uint32_t address = 0;
    int prefix = 0;
};

// The network of a Windows wildcard of whole octets ("10.*", "172.16.*",
// "192.168.*.*"); nothing for any other entry.
std::optional<Network> networkOfWildcard(const std::string &entry)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = entry.find('.', start);
        parts.push_back(entry.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // One part is a plain name such as "localhost", and more than four cannot be an IPv4 address.
    // The limit also keeps the shift below from going negative.
    if (parts.size() < 2 || parts.size() > 4)
        return std::nullopt;
    Network network;
    std::size_t octets = 0;
    // Counts the numeric octets before the first "*". For "172.16.*" it stops at 2 with the
    // address 0xAC100000, and the prefix becomes 16.
    for (; octets < parts.size() && parts[octets] != "*"; ++octets) {
        std::uint64_t number = 0;
        if (parts[octets].size() > 3 || !parseNumber(parts[octets], 255, number))
            return std::nullopt;
        network.address |= static_cast<std::uint32_t>(number) << (24 - 8 * octets);
    }
    if (octets == 0 || octets == parts.size())
        return std::nullopt;
    // Only stars may follow the first one. "10.*.5" names no single network and is refused, while
    // "192.168.*.*" gives the same /16 as "192.168.*".
    for (std::size_t i = octets; i < parts.size(); ++i) {
        if (parts[i] != "*")
            return std::nullopt;
    }
    network.prefix = static_cast<int>(8 * octets);
    return network;
}

std::string cidr(const Network &network)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += std::to_string((network.address >> shift) & 0xFF) + (shift ? "." : "");
    return text + "/" + std::to_string(network.prefix);
}

// The Windows bypass list in the forms GNOME reads: wildcards become networks
// (two halves of a larger network become that network, so "172.16.*" to
// "172.31.*" are 172.16.0.0/12), "<local>" has no form and is left out, the
// rest stays as it is.
HostList gnomeForms(const std::string &text)
{
    // `text` is what goes into the list when the entry is no network; once `network` is set, the
    // CIDR form is written instead.
    struct Entry {
        std::string text;
        std::optional<Network> network;
    };
    std::vector<Entry> entries;
    for (const std::string &part : splitExactly(text)) {
        const std::string entry = trimmed(part);
        if (entry.empty() || g_ascii_strcasecmp(entry.c_str(), "<local>") == 0)
            continue;
        entries.push_back({entry, networkOfWildcard(entry)});
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < entries.size() && !merged; ++i) {
            for (std::size_t j = 0; j < entries.size() && !merged; ++j) {
                const auto &a = entries[i].network;
                const auto &b = entries[j].network;
                // Prefix 0 already covers every address, and the shift below would then be by 32
                // bits, which is undefined for a 32-bit number.
                if (i == j || !a || !b || a->prefix != b->prefix || a->prefix == 0)
                    continue;
                const std::uint32_t half = std::uint32_t{1} << (32 - a->prefix);
                if ((a->address & half) == 0 && b->address == (a->address | half)) {
                    // The larger network takes the place of the lower half, so the remaining
                    // entries keep their order.
                    entries[i].network = Network{a->address, a->prefix - 1};
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    HostList list;
    for (const Entry &entry : entries)
        list.push_back(entry.network ? cidr(*entry.network) : entry.text);
    return list;
}

// Ties a written text to the list made from it. The pair is believed only while ignore-hosts still
// equals `list`; after that, the live list counts as somebody else's.
struct OverrideMemory {
    bool present = false;
    std::string written; // the text last written
    HostList list;       // what it became in ignore-hosts
    // Kept apart from `replaced` because a user's own list can be empty, and its text is then
    // empty as well.
    bool replacedUsers = false;
    std::string replaced; // the text of the user's own list it replaced
};

constexpr const char *kOverrideGroup = "ProxyOverride";

OverrideMemory rememberedOverride()
{
    OverrideMemory memory;
    const fs::path file = stateFile("proxy-override");
    if (file.empty())
        return memory;
    GKeyFile *keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar *written = g_key_file_get_string(keys, kOverrideGroup, "written", nullptr);
        gsize length = 0;
        gchar **list = g_key_file_get_string_list(keys, kOverrideGroup, "list", &length, nullptr);
        // "written" decides whether there is a memory at all: a file without it counts as none,
        // even if other keys are present. A missing "list" is read as an empty list.
        if (written) {
            memory.present = true;
            memory.written = written;
            for (gsize i = 0; list && i < length; ++i)
                memory.list.emplace_back(list[i]);
            if (gchar *replaced = g_key_file_get_string(keys, kOverrideGroup, "replaced", nullptr)) {
                memory.replacedUsers = true;
                memory.replaced = replaced;
                g_free(replaced);
            }
        }
        g_free(written);
        g_strfreev(list);
    }
    g_key_file_free(keys);
    return memory;
}

bool rememberOverride(const OverrideMemory &memory)
{
    const fs::path file = stateFile("proxy-override");
    if (file.empty())
        return false;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    GKeyFile *keys = g_key_file_new();
    g_key_file_set_string(keys, kOverrideGroup, "written", memory.written.c_str());
    // These pointers borrow from memory.list, which must stay unchanged until the key file has
    // taken its copies.
    std::vector<const gchar *> list;
    for (const auto &entry : memory.list)
        list.push_back(entry.c_str());
    g_key_file_set_string_list(keys, kOverrideGroup, "list", list.data(), list.size());
    if (memory.replacedUsers)
        g_key_file_set_string(keys, kOverrideGroup, "replaced", memory.replaced.c_str());
    // GLib writes a temporary file and renames it over the old one, so an interrupted save leaves
    // the earlier memory whole. A directory that could not be created shows up here as a failed
    // save.
    const bool saved = g_key_file_save_to_file(keys, file.c_str(), nullptr);
    g_key_file_free(keys);
    return saved;
}

void forgetOverride()
{
    const fs::path file = stateFile("proxy-override");
    std::error_code ec;
    if (!file.empty())
        fs::remove(file, ec);
}

ReadResult readOverride(GSettings *root, std::string &value)
{
    if (!userHasSet(root, "ignore-hosts"))
        return ReadResult::Absent; // the desktop's default, never set
    const HostList list = ignoreHosts(root);
    const OverrideMemory memory = rememberedOverride();
    value = memory.present && memory.list == list ? memory.written : joined(list);
    return value.empty() ? ReadResult::Absent : ReadResult::Found;
}

Status writeOverride(GSettings *root, const std::string &text)
{
    const HostList current = ignoreHosts(root);
    const OverrideMemory earlier = rememberedOverride();
    OverrideMemory memory;
    memory.present = true;
    memory.written = text;
    if (earlier.present && earlier.list == current) {
        // Still the list this helper wrote: what it replaced stays the same.
        memory.replacedUsers = earlier.replacedUsers;
        memory.replaced = earlier.replaced;
    } else if (userHasSet(root, "ignore-hosts")) {
        // The live list is not one this helper wrote, so it counts as the user's own even if an
        // older memory exists. When only the desktop's default is in force, nothing is recorded as
        // replaced.
        memory.replacedUsers = true;
        memory.replaced = joined(current);
    }

    const bool usersOwn = memory.replacedUsers && text == memory.replaced;
    // The user's own text is split without trimming or translation; any other text goes through
    // gnomeForms().
    memory.list = usersOwn ? splitExactly(text) : gnomeForms(text);
    // The text is kept before the list is written and forgotten only after
    // the user's own is back: a helper ended in between leaves a list that
    // reads as before or as written, never in the desktop's form of the
    // client's text.
    if (!usersOwn && !rememberOverride(memory)) {
        writeErr("watchdog: warning: cannot keep the bypass list as written; reading it gives the "
                 "desktop's form\n");
    }
    std::vector<const gchar *> list;
    for (const auto &entry : memory.list)
        list.push_back(entry.c_str());
    // GSettings expects a null-terminated array, and this also makes an empty list valid.
    list.push_back(nullptr);
    if (!g_settings_set_strv(root, "ignore-hosts", list.data()))
        return checked(false, "the bypass list");
    if (usersOwn)
        forgetOverride();
    return Status::success();
}

// ---------------------------------------------------------------- processes

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Called by number, so no wrapper in the C library is needed. Without the number at build
    // time, ENOSYS leads callers down the same fallback as a kernel that lacks the call.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The signal goes to the process the descriptor was opened for, so it cannot hit another one that
// has since been given the same pid.
bool pidfdKill(int fd)
{
#ifdef SYS_pidfd_send_signal
    return syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
#else
    (void)fd;
    errno = ENOSYS;
    return false;
#endif
}

// A file that cannot be opened gives an empty line, which callers read as "process gone" or "no
// name".
std::string readFirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Gone, or ended and waiting to be reaped by its parent.
bool processEnded(pid_t pid)
{
    // Signal 0 only tests for existence. A refusal such as EPERM still means that the process is
    // there, so only ESRCH counts as gone.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain spaces or ")", so the state
    // letter is looked up from the last one: in "42 (a) b) S 1" it is the S.
    const auto close = stat.rfind(')');
    // An empty line means the entry vanished in the meantime and counts as ended; a non-empty line
    // of unexpected form counts as still running.
    if (close == std::string::npos || close + 2 >= stat.size())
        return stat.empty();
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

bool imageNameMatches(pid_t pid, const std::string &image)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    // readlink() adds no terminating zero, so the path is built from the returned length.
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        // The kernel adds this suffix when the executable was removed or replaced after the start,
        // for example by an update. Without cutting it off, such a process would not match its
        // name.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.resize(path.size() - deleted.size());
        return fs::path(path).filename().string() == image;
    }
    // No access to the executable (or a kernel thread): the kernel's short name,
    // cut to 15 bytes.
    const std::string comm = readFirstLine(dir + "/comm");
    if (comm.empty())
        return false;
    // A name over 15 bytes is compared by its first 15, all that the kernel keeps, so this match
    // is looser than the one by path.
    return comm == image || (image.size() > 15 && comm == image.substr(0, 15));
}

std::vector<pid_t> processesNamed(const std::string &image)
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (!proc)
        return pids;
    const pid_t self = getpid();
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only entries that are entirely a number, which skips names like "self" and
        // "meminfo", and leaves out the helper's own pid so that it cannot end itself.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        if (imageNameMatches(static_cast<pid_t>(pid), image))
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

} // namespace

// ---------------------------------------------------------------- interface

ReadResult readValue(const std::string &name, std::string &value, std::string &error)
{
    const Value which = valueByName(name);
    if (which == Value::Unknown)
        return ReadResult::Absent;
    if (!openProxySettings(error))
        return ReadResult::Failed;
    const ProxySettings &s = proxySettings();
    switch (which) {
    case Value::Enable:
        // Like a deleted registry value, a mode nobody has set is absent.
        if (!userHasSet(s.root, "mode"))
            return ReadResult::Absent;
        // Automatic (PAC) mode reads as "0" here; only 'manual' counts as switched on.
        value = getString(s.root, "mode") == kModeManual ? "1" : "0";
        return ReadResult::Found;
    case Value::Server: {
        const std::string host = getString(s.http, "host");
        // The host alone decides whether a server is set; a port left behind without a host is
        // ignored.
        if (host.empty())
            return ReadResult::Absent;
        const int port = g_settings_get_int(s.http, "port");
        const bool v6 = host.find(':') != std::string::npos;
        // An IPv6 host gets brackets, "::1" with port 8080 becoming "[::1]:8080", the form that
        // parseServer() takes apart again.
        value = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
        return ReadResult::Found;
    }
    case Value::Override:
        return readOverride(s.root, value);
    case Value::Unknown:
        break;
    }
    return ReadResult::Absent;
}

Status writeValue(const std::string &name, const std::string &value, bool asNumber)
{
    const Value which = valueByName(name);
    if (which == Value::Unknown)
        return Status::failure("only ProxyEnable, ProxyServer and ProxyOverride are kept on this desktop");
    std::uint64_t number = 0;
    // Checked before the settings are opened, and for whichever value is written when the caller
    // asks for a number.
    if (asNumber && !parseNumber(value, 0xFFFFFFFFu, number))
        return Status::failure("'" + value + "' is not a 32-bit number in decimal digits");
    std::string error;
    if (!openProxySettings(error))
        return Status::failure(error);
    const ProxySettings &s = proxySettings();
    switch (which) {
    case Value::Enable:
        // ProxyEnable needs a number even when the caller did not ask for one; this parse fills
        // `number` in that case. Any non-zero number switches the proxy on.
        if (!asNumber && !parseNumber(value, 0xFFFFFFFFu, number))
            return Status::failure("'" + value + "' is not a number");
        return switchProxy(number != 0);
    case Value::Server: {
        // An empty server clears the hosts and leaves the ports.
        std::string host;
        int port = 0;
        const bool clear = trimmed(value).empty();
        if (!clear && !parseServer(value, host, port))
            return Status::failure("'" + value + "' is not a proxy address of the form host:port");
        // Only queues the change, as both objects are in delayed mode.
        const auto write = [&](GSettings *protocol) {
            return g_settings_set_string(protocol, "host", host.c_str())
                && (clear || g_settings_set_int(protocol, "port", port));
        };
        // If either protocol refuses, what was queued for both is dropped, so HTTP does not move
        // to the new address while HTTPS keeps the old one.
        if (!write(s.http) || !write(s.https)) {
            g_settings_revert(s.http);
            g_settings_revert(s.https);
            return checked(false, "the proxy server");
        }
        g_settings_apply(s.http);
        g_settings_apply(s.https);
        return Status::success();
    }
    case Value::Override:
        return writeOverride(s.root, value);
    case Value::Unknown:
        break;
    }
    return Status::failure("unknown value");
}

Status deleteValue(const std::string &name)
{
    const Value which = valueByName(name);
    if (which == Value::Unknown)
        return Status::success();
    std::string error;
    if (!openProxySettings(error))
        return Status::failure(error);
    const ProxySettings &s = proxySettings();
    switch (which) {
    case Value::Enable:
        // A reset removes the user's value, so readValue() reports it as absent afterwards. The
        // remembered mode goes too, since a later switch-off must not bring it back.
        g_settings_reset(s.root, "mode");
        forgetMode();
        break;
    case Value::Server:
        for (GSettings *protocol : {s.http, s.https}) {
            g_settings_reset(protocol, "host");
            g_settings_reset(protocol, "port");
            // Resets on a delayed object are queued like writes and need the apply to take effect.
            g_settings_apply(protocol);
        }
        break;
    case Value::Override:
        g_settings_reset(s.root, "ignore-hosts");
        forgetOverride();
        break;
    case Value::Unknown:
        break;
    }
    return Status::success();
}

Status announceProxyChange()
{
    // Desktop programs follow GSettings changes themselves; making sure the
    // writes have reached the settings store is all there is to do.
    if (proxySettings().root)
        g_settings_sync();
    return Status::success();
}

const char *coreImageName()
{
    return "mihomo";
}

// Sends SIGKILL to every match first and only then waits. Processes killed through a pidfd are
// awaited on it, the rest by looking at /proc. Only a refused kill makes the result a failure; a
// process that has already gone is skipped, and running out of time is not reported.
Status killByImageName(const std::string &image)
{
    std::vector<int> pidfds;
    std::vector<pid_t> others;
    std::string failures;
    for (pid_t pid : processesNamed(image)) {
        const int fd = pidfdOpen(pid);
        int error = errno;
        if (fd >= 0) {
            if (pidfdKill(fd)) {
                pidfds.push_back(fd);
                continue;
            }
            // Saved before close(), which may change errno.
            error = errno;
            close(fd);
        }
        if (error == ESRCH)
            continue;
        if (kill(pid, SIGKILL) == 0)
            others.push_back(pid);
        else if (errno != ESRCH)
            failures += " " + std::to_string(pid) + " (" + std::strerror(errno) + ")";
    }

    // Wait until they have really ended.
    const auto deadline = Clock::now() + kKillWait;
    for (int fd : pidfds) {
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            // The time left is worked out anew after each interrupted poll, so signals cannot
            // stretch the wait. A pidfd becomes readable when its process ends; that and a timeout
            // both leave the loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != -1 || errno != EINTR)
                break;
        }
        close(fd);
    }
    for (pid_t pid : others) {
        while (!processEnded(pid) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!failures.empty())
        return Status::failure("cannot end process" + failures);
    return Status::success();
}

int runCommandLine(const std::string &commandLine)
{
    std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty() || args.front().empty()) {
        writeErr("watchdog: the command line names no program\n");
        return kCannotStart;
    }
    // The pointers lead into the strings of `args`, which must neither change nor go away before
    // the spawn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    // Searches PATH for a bare program name and passes on the helper's environment. It returns the
    // error number itself, so errno is not consulted.
    const int rc = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        writeErr("watchdog: cannot start " + args.front() + ": " + std::strerror(rc) + "\n");
        return kCannotStart;
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR)
            return kCannotStart;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kExitFailed;
}

Status waitForProcessEnd(std::uint32_t id)
{
    const auto pid = static_cast<pid_t>(id);
    const int fd = pidfdOpen(pid);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // Without a time limit, poll() returns early only when a signal interrupts it, and is then
        // called again.
        while (poll(&p, 1, -1) == -1 && errno == EINTR) {
        }
        close(fd);
        return Status::success();
    }
    // errno still comes from pidfdOpen() here, as nothing was called in between.
    if (errno == ESRCH)
        return Status::success();
    // No pidfd support: look every 100 ms.
    while (!processEnded(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Status::success();
}

Status monitorProxyChanges(std::uint32_t id, const std::function<void()> &changed)
{
    const auto pid = static_cast<pid_t>(id);
    if (processEnded(pid))
        return Status::success();
    // Objects of their own, not in the delayed mode of those that write.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return Status::failure("no settings schemas are installed");
    std::string error;
    const std::string root = kProxySchema;
    // Filled in order, each schema only when the one before opened, so a size of 3 means full
    // success and any other size means `error` is set.
    std::vector<GSettings *> watched;
    if (GSettings *settings = openSchema(source, root, {"mode", "ignore-hosts"}, error))
        watched.push_back(settings);
    if (watched.size() == 1)
        if (GSettings *settings = openSchema(source, root + ".http", {"host", "port"}, error))
            watched.push_back(settings);
    if (watched.size() == 2)
        if (GSettings *settings = openSchema(source, root + ".https", {"host", "port"}, error))
            watched.push_back(settings);
    Status status = watched.size() == 3 ? Status::success() : Status::failure(error);
    if (status.ok) {
        // The loop runs on the calling thread inside this call, so `changed` is called on that
        // thread and its address stays valid for the handlers.
        GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
        const auto onChanged = +[](GSettings *, gchar *, gpointer data) {
            (*static_cast<const std::function<void()> *>(data))();
        };
        for (GSettings *settings : watched) {
            // Without a key name in the signal, any key of the schema triggers the call, including
            // ones the helper does not use. `changed` must therefore look for itself at what
            // differs.
            g_signal_connect(settings, "changed", G_CALLBACK(onChanged), const_cast<std::function<void()> *>(&changed));
            // A key is only told about once it has been read with a handler
            // connected.
            GSettingsSchema *schema = nullptr;
            g_object_get(settings, "settings-schema", &schema, nullptr);
            gchar **keys = g_settings_schema_list_keys(schema);
            for (gchar **key = keys; *key; ++key)
                g_variant_unref(g_settings_get_value(settings, *key));
            g_strfreev(keys);
            g_settings_schema_unref(schema);
        }
        const int fd = pidfdOpen(pid);
        guint source = 0;
        if (fd >= 0) {
            // The callback leaves its source in place, because g_source_remove() below expects an
            // id that still exists.
            source = g_unix_fd_add(fd, G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop *>(data));
                return G_SOURCE_CONTINUE; // removed below
            }, loop);
        } else {
            // No pidfd support: look every 100 ms.
            struct Watch {
                pid_t pid;
                GMainLoop *loop;
            };
            // Static because the timer uses its address after this block has ended, while the loop
            // runs.
            static Watch watch;
            watch = {pid, loop};
            source = g_timeout_add(100, +[](gpointer data) -> gboolean {
                const auto *w = static_cast<Watch *>(data);
                if (!processEnded(w->pid))
                    return G_SOURCE_CONTINUE;
                g_main_loop_quit(w->loop);
                return G_SOURCE_CONTINUE; // removed below
            }, &watch);
        }
        // Without a pidfd, the process may have ended since the check at the top; the loop is then
        // not started.
        if (fd >= 0 || !processEnded(pid))
            g_main_loop_run(loop);
        // The source goes before the descriptor is closed, so the main context never polls a
        // closed one.
        if (source)
            g_source_remove(source);
        if (fd >= 0)
            close(fd);
        g_main_loop_unref(loop);
    }
    // Runs after a failure too, releasing whichever schemas did open.
    for (GSettings *settings : watched)
        g_object_unref(settings);
    return status;
}

std::uint32_t currentProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

// ---------------------------------------------------------------- journal file

FileResult readOwnFile(const std::string &path, std::size_t limit, std::string &content, std::string &why)
{
    // O_NOFOLLOW: a symbolic link in the last place is refused (ELOOP), never
    // followed; O_NONBLOCK: a FIFO planted there cannot hang the helper.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT also covers a missing directory on the way to the file.
        if (errno == ENOENT)
            return FileResult::Missing;
        why = errno == ELOOP ? "a symbolic link" : std::string("cannot open: ") + std::strerror(errno);
        return FileResult::Refused;
    }
    struct stat info {};
    FileResult result = FileResult::Refused;
    // The checks look at the opened descriptor, not the path, so they apply to the very file that
    // is read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        why = std::string("cannot inspect: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else if (info.st_uid != geteuid()) {
        why = "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        // Refuses an oversized file without reading it; growth after this point is caught by
        // readAtMost().
        why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        result = readAtMost(limit, content, why, [fd, &why](char *into, std::size_t room) -> long long {
            for (;;) {
                const ssize_t n = ::read(fd, into, room);
                // A return of 0 marks the end of the file and is passed on like any count; only an
                // interrupted read is repeated.
                if (n >= 0)
                    return n;
                if (errno != EINTR) {
                    why = std::string("cannot read: ") + std::strerror(errno);
                    return -1;
                }
            }
        });
    }
    close(fd);
    if (result != FileResult::Read)
        content.clear();
    return result;
}

Status removeFile(const std::string &path)
{
    // Removes the name itself: for a symbolic link, the link goes and its target stays.
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::success();
    return Status::failure(std::strerror(errno));
}

std::string currentUserName()
{
    const passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "";
}

std::string defaultJournalPath()
{
    fs::path base;
    // An empty variable counts as not set. With HOME at /home/user the result is
    // /home/user/.local/share/Brivane/BrivaneVPN/proxy-journal.
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && data[0] != '\0') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] == '\0') {
            const passwd *pw = getpwuid(geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] == '\0')
            return {};
        base = fs::path(home) / ".local" / "share";
    }
    return (base / "Brivane" / "BrivaneVPN" / "proxy-journal").string();
}

namespace {
// write() may take only part of the text, so the rest is offered again until none is left. Any
// error but an interruption drops the remainder silently, as there is no channel left to report it
// on.
void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}
} // namespace

void writeOut(std::string_view text)
{
    writeAll(STDOUT_FILENO, text);
}

void writeErr(std::string_view text)
{
    writeAll(STDERR_FILENO, text);
}

// Syncs first, then releases the objects and clears the pointers, so a second call does nothing.
// `attempted` stays set and the settings are not opened again, so this has to come after the last
// use of them.
void finish()
{
    ProxySettings &s = proxySettings();
    if (s.root)
        g_settings_sync();
    for (GSettings **settings : {&s.https, &s.http, &s.root}) {
        if (*settings)
            g_object_unref(*settings);
        *settings = nullptr;
    }
}

} // namespace watchdog::sys
