// Opening a web page on Windows: the shell's call says when nothing can open
// the address, so that the caller's other way (the address on the clipboard)
// is taken.
#include "util/url_opener.h"

#include "support/run_task.h"

#include <QTest>

class UrlOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    void nothingOpensIt()
    {
        QVERIFY(!runTask(UrlOpener::tryOpen(QStringLiteral("brivane-nothing-opens-this:page"))));
    }
};

QTEST_GUILESS_MAIN(UrlOpenerTest)
#include "tst_url_opener.moc"
