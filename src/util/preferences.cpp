#include "util/preferences.h"

#include "util/platform.h"

#include <QSettings>

Preferences::Preferences(const QString &iniFile)
    : _iniFile(iniFile)
{
    _open();
}

void Preferences::_open()
{
    // Let go of the old object first: QSettings shares one cached state per
    // file, and a new object opened beside the old would inherit its failure.
    _settings.reset();
    if (_iniFile.isEmpty())
        _settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QString::fromLatin1(Organization),
                                                QString::fromLatin1(Application) + platform::profileSuffix());
    else
        _settings = std::make_unique<QSettings>(_iniFile, QSettings::IniFormat);
}

Preferences::~Preferences() = default;

bool Preferences::contains(const QString &key) const
{
    return _settings->contains(key);
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    const QVariant value = _settings->value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    case QMetaType::QString: {
        // INI files and hand edits keep integers as digits.
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> Preferences::text(const QString &key) const
{
    const QVariant value = _settings->value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return std::nullopt;
    }
}

void Preferences::setInteger(const QString &key, qint64 value)
{
    _reopenAfterFailure();
    _settings->setValue(key, value);
    _commit();
}

void Preferences::setText(const QString &key, const QString &value)
{
    _reopenAfterFailure();
    _settings->setValue(key, value);
    _commit();
}

void Preferences::remove(const QString &key)
{
    // Nothing to remove is nothing to write: a store that cannot be written
    // is no obstacle to forgetting what it does not hold.
    if (!_settings->contains(key))
        return;
    _reopenAfterFailure();
    _settings->remove(key);
    _commit();
}

void Preferences::_reopenAfterFailure()
{
    if (_failed) {
        _open();
        _failed = false;
    }
}

void Preferences::_commit()
{
    _settings->sync();
    if (_settings->status() == QSettings::NoError)
        return;
    const std::string where = _settings->fileName().toStdString();
    // QSettings keeps an error status for good, and drops nothing it failed
    // to write: start afresh, here so that reads show what is really stored,
    // and again before the next write so that it is judged on its own.
    _open();
    _failed = true;
    throw PreferencesError("无法保存设置：" + where);
}
