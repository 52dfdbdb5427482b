// The cut of the CJK face the client's texts are drawn in: it holds those
// texts' characters and draws them itself; a common character it lacks comes
// from the second cut, of the common characters, once that is added, and any
// other from the face both were cut from, not from whatever face the system
// would pick.
#include "bundled_cjk_font.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QResource>
#include <QTest>
#include <QTextLayout>

class BundledCjkFontTest : public QObject
{
    Q_OBJECT

    static constexpr auto System = "Noto Sans CJK SC";

    // The family each character of `text` is drawn from, in `family`.
    static QStringList facesDrawing(const QString &text, const QString &family, bool bold = false)
    {
        QFont font(family);
        font.setPixelSize(15);
        font.setBold(bold);
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList faces;
        for (const QGlyphRun &run : layout.glyphRuns())
            faces.append(run.rawFont().familyName());
        faces.removeDuplicates();
        return faces;
    }

private slots:
    void initTestCase()
    {
        if (!QFontDatabase::hasFamily(QString::fromLatin1(System)))
            QSKIP("Noto Sans CJK SC is not installed");
    }

    void drawsTheClientsTexts()
    {
        const QString family = bundledCjkFamily(QString::fromLatin1(System));
        QCOMPARE(family, QStringLiteral("Brivane Sans CJK SC"));
        // Both weights, texts of every screen.
        for (bool bold : {false, true}) {
            for (const char *text : {"登录", "记住密码", "已连接 01:23", "去官网注册", "退出登录", "Brivane VPN"})
                QCOMPARE(facesDrawing(QString::fromUtf8(text), family, bold), QStringList{family});
        }
    }

    // Stored as they are, the faces are read where the program's image holds
    // them, not copied onto the heap.
    void storedUncompressed()
    {
        for (const char *file : {":/fonts/BrivaneSansCJKSC-Regular.otf", ":/fonts/BrivaneSansCJKSC-Bold.otf",
                                 ":/fonts/BrivaneSansCJKSCCommon-Regular.otf",
                                 ":/fonts/BrivaneSansCJKSCCommon-Bold.otf"}) {
            const QResource face(QString::fromLatin1(file));
            QVERIFY2(face.isValid(), file);
            QCOMPARE(face.compressionAlgorithm(), QResource::NoCompression);
        }
    }

    void fallsBackToTheFaceItWasCutFrom()
    {
        const QString family = bundledCjkFamily(QString::fromLatin1(System));
        // Characters no screen of the client uses: service texts may. Until
        // the first screen with such texts adds the common characters' cut,
        // they come from the face the cut was made from...
        const QString common = QStringLiteral("柠檬");
        QVERIFY(!QRawFont::fromFont(QFont(family)).supportsCharacter(common.at(0)));
        QCOMPARE(facesDrawing(common, family), QStringList{QString::fromLatin1(System)});
        // ...then from that cut, in both weights, once it is added (twice
        // changes nothing)...
        addCommonCjkCut();
        addCommonCjkCut();
        for (bool bold : {false, true})
            QCOMPARE(facesDrawing(common, family, bold), QStringList{QStringLiteral("Brivane Sans CJK SC Common")});
        // ...and rare ones still from the face both were cut from.
        const QString rare = QStringLiteral("鬱龘");
        QVERIFY(!QRawFont::fromFont(QFont(family)).supportsCharacter(rare.at(0)));
        QCOMPARE(facesDrawing(rare, family), QStringList{QString::fromLatin1(System)});
        QCOMPARE(facesDrawing(QStringLiteral("登录"), family), QStringList{family});
    }

    void otherFacesStayAsTheyAre()
    {
        QCOMPARE(bundledCjkFamily(QStringLiteral("Microsoft YaHei")), QStringLiteral("Microsoft YaHei"));
    }
};

QTEST_MAIN(BundledCjkFontTest)
#include "tst_bundled_cjk_font.moc"
