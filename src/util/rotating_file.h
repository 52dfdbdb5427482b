#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file that is appended to and kept to a size: when an append would take
// it past its limit, the files move along first (name.1 becomes name.2, the
// file becomes name.1, and so on up to the number kept; the oldest goes) and
// the append starts a new file. What was appended last is never the part
// that goes: an append larger than the limit fills a new file alone.
//
// Each append reaches the operating system before it returns. Nothing here
// raises: a file that cannot be opened, moved or written loses that append
// and is tried again at the next one. On Unix the files are the owner's
// alone.
class RotatingFile
{
public:
    // `files` counts the file itself: 3 keeps name, name.1 and name.2.
    RotatingFile(QString path, qint64 limit, int files);
    RotatingFile(const RotatingFile &) = delete;
    RotatingFile &operator=(const RotatingFile &) = delete;

    // Opens the file for appending, unless it is open; false when it cannot
    // be. An append opens it by itself.
    bool open();
    // False when the data was lost.
    bool append(const QByteArray &data);
    // Moves the files along now, so that the next append starts a new file;
    // a file that is empty stays.
    void rotate();
    void close();

    const QString &path() const { return _path; }
    // "name", "name.1", "name.2", ...: the file `age` rotations old.
    QString pathOf(int age) const;

private:
    QString _path;
    qint64 _limit;
    int _files;
    QFile _file;
};
