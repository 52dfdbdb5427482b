#include "bundled_cjk_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace {

// The face the cut is made from, and the cut's files.
constexpr auto SourceFamily = "Noto Sans CJK SC";
constexpr const char *Files[] = {":/fonts/BrivaneSansCJKSC-Regular.otf", ":/fonts/BrivaneSansCJKSC-Bold.otf"};

// Adds the face in the resource at `path`. Stored uncompressed, the face is
// read where the program's image holds it: only the pages of the glyphs that
// are drawn are ever read in, where a face added by its name is first copied
// whole onto the heap.
int addFont(const QString &path)
{
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
    return QFontDatabase::addApplicationFont(path);
}

QString registerCut(const QString &systemFamily)
{
    QString family;
    for (const char *file : Files) {
        const QString path = QString::fromLatin1(file);
        if (!QFile::exists(path))
            return {};
        const QStringList families = QFontDatabase::applicationFontFamilies(addFont(path));
        if (families.isEmpty())
            return {};
        family = families.first();
    }
    // A character the cut lacks is looked up in the face it was cut from
    // before any other.
    QFont::insertSubstitution(family, systemFamily);
    return family;
}

} // namespace

QString bundledCjkFamily(const QString &systemFamily)
{
    if (systemFamily != QLatin1String(SourceFamily))
        return systemFamily;
    static const QString cut = registerCut(systemFamily);
    return cut.isEmpty() ? systemFamily : cut;
}
