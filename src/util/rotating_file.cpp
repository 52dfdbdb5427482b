#include "util/rotating_file.h"

#include <algorithm>

RotatingFile::RotatingFile(QString path, qint64 limit, int files)
    : _path(std::move(path))
    , _limit(std::max<qint64>(limit, 1))
    , _files(std::max(files, 1))
{
}

QString RotatingFile::pathOf(int age) const
{
    return age == 0 ? _path : _path + QLatin1Char('.') + QString::number(age);
}

bool RotatingFile::open()
{
    if (_file.isOpen())
        return true;
    _file.setFileName(_path);
    return _file.open(QIODevice::WriteOnly | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner);
}

void RotatingFile::close()
{
    _file.close();
}

void RotatingFile::rotate()
{
    const bool wasOpen = _file.isOpen();
    // Windows moves no file that is open.
    _file.close();
    if (QFile(_path).size() > 0) {
        for (int age = _files - 1; age >= 1; --age) {
            QFile::remove(pathOf(age));
            QFile::rename(pathOf(age - 1), pathOf(age));
        }
        // Kept to one file, or held open by another program so that it
        // could not be moved: it starts again empty rather than grow.
        if (QFile::exists(_path)) {
            QFile file(_path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.close();
        }
    }
    if (wasOpen)
        open();
}

bool RotatingFile::append(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    if (!open())
        return false;
    const qint64 size = _file.size();
    if (size > 0 && size + data.size() > _limit) {
        rotate();
        if (!open())
            return false;
    }
    const bool written = _file.write(data) == data.size() && _file.flush();
    if (!written)
        _file.close(); // opened afresh at the next append
    return written;
}
