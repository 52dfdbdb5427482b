#include "bundled_cjk_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

#include <cstddef>

namespace {

// The face the cuts are made from, and the cuts' files: the client's own
// characters, and the common ones.
constexpr auto SourceFamily = "Noto Sans CJK SC";
constexpr const char *Files[] = {":/fonts/BrivaneSansCJKSC-Regular.otf", ":/fonts/BrivaneSansCJKSC-Bold.otf"};
constexpr const char *CommonFiles[] = {":/fonts/BrivaneSansCJKSCCommon-Regular.otf",
                                       ":/fonts/BrivaneSansCJKSCCommon-Bold.otf"};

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

// Adds both weights of a cut; its family, or none when a file is missing or
// unreadable.
template<std::size_t N>
QString addCut(const char *const (&files)[N])
{
    QString family;
    for (const char *file : files) {
        const QString path = QString::fromLatin1(file);
        if (!QFile::exists(path))
            return {};
        const QStringList families = QFontDatabase::applicationFontFamilies(addFont(path));
        if (families.isEmpty())
            return {};
        family = families.first();
    }
    return family;
}

QString registerCut(const QString &systemFamily)
{
    const QString family = addCut(Files);
    if (family.isEmpty())
        return {};
    // A character the cut lacks is looked up in the face it was cut from
    // before any other.
    QFont::insertSubstitution(family, systemFamily);
    return family;
}

// The client's cut once registered; empty before, or when there is none.
QString &registeredCut()
{
    static QString cut;
    return cut;
}

} // namespace

QString bundledCjkFamily(const QString &systemFamily)
{
    if (systemFamily != QLatin1String(SourceFamily))
        return systemFamily;
    static const QString cut = registeredCut() = registerCut(systemFamily);
    return cut.isEmpty() ? systemFamily : cut;
}

void addCommonCjkCut()
{
    static bool added = false;
    const QString cut = registeredCut();
    if (added || cut.isEmpty())
        return;
    added = true;
    const QString common = addCut(CommonFiles);
    if (common.isEmpty())
        return;
    // Looked in after the client's cut and before the face both were cut
    // from. Adding the faces has emptied the font cache, so the next text
    // laid out finds the new order.
    const QStringList behind = QFont::substitutes(cut);
    QFont::removeSubstitutions(cut);
    QFont::insertSubstitutions(cut, QStringList{common} + behind);
}
