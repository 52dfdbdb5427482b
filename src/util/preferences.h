#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

// The preference store could not be written (a full disk, a read-only file,
// a registry key the user may not change).
class PreferencesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The per-user store of named strings and integers: the registry on Windows,
// a file under the user's configuration folder elsewhere.
//
// Absent and the empty text are different things: text() gives nullopt only
// for a key that is not there. A value of the wrong kind (a hand-edited file,
// an integer key holding words) reads as absent rather than as a guess.
class Preferences
{
public:
    // With a file name, a store kept in that one INI file (tools and tests);
    // without, the user's own store.
    explicit Preferences(const QString &iniFile = {});
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    std::optional<qint64> integer(const QString &key) const;
    std::optional<QString> text(const QString &key) const;
    bool contains(const QString &key) const;

    // Writes reach the store before these return; a store that cannot be
    // written raises PreferencesError. Removing a key that is not there
    // writes nothing.
    void setInteger(const QString &key, qint64 value);
    void setText(const QString &key, const QString &value);
    void remove(const QString &key);

    static constexpr auto Organization = "Brivane";
    static constexpr auto Application = "BrivaneVPN";

private:
    void _commit();
    void _open();
    void _reopenAfterFailure();

    QString _iniFile; // empty for the user's own store
    std::unique_ptr<QSettings> _settings;
    bool _failed = false;
};
