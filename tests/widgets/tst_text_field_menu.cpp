// The text fields' context menu as a screen reader and the keyboard find it:
// opened by a right click, the Menu key or Shift+F10; Cut, Copy, Paste and
// Select All enabled only while they can act; a password field with Paste
// and Select All alone, whose text never reaches the clipboard.
#include "support/accessibility_tree.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked Brivane module plugin; without it the import of Brivane in the
// test's QML could not be resolved.
Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;

// One window with an e-mail and a password field serves the whole run. Tests look fields up by
// object name, set their state through properties, open the menu by a real input event and read
// the result back from the accessibility tree. Because the window is shared, a test has to leave
// its menus closed and set the text, clipboard and selection it depends on.
class TextFieldMenuTest : public QObject
{
    Q_OBJECT

    QQmlEngine _engine;
    // Declared after the engine, so it is destroyed before the engine its QML objects run in.
    std::unique_ptr<QQuickWindow> _window;

    // Looks up by objectName, which must match the names given in initTestCase: "email" or
    // "password".
    QQuickItem *field(const QString &name) const { return _window->findChild<QQuickItem *>(name); }
    QObject *menuOf(QQuickItem *field) const { return field->property("contextMenu").value<QObject *>(); }

    // Qt 6.4 reports no disabled state for a menu entry; the entry's own
    // item says it.
    static bool enabled(QAccessibleInterface *iface)
    {
        // Both sources must agree: the state flag catches a Qt that reports disabled entries, the
        // item's property catches one that does not.
        return !iface->state().disabled && iface->object()->property("enabled").toBool();
    }
    // The menu's entries as read out: "Paste", or "Paste (off)" when disabled.
    QStringList entries() const
    {
        // The tree is read anew on each call, so a retrying comparison sees changes. Entries keep
        // the tree's order, which makes their order part of what is compared.
        QStringList out;
        for (const AccessibleNode &n : accessibleTree(_window.get())) {
            if (n.role == QAccessible::MenuItem)
                out.append(enabled(n.iface) ? n.name : n.name + " (off)");
        }
        return out;
    }
    QAccessibleInterface *entry(const QString &name) const
    {
        return find(accessibleTree(_window.get()), QAccessible::MenuItem, name);
    }

    // Takes "right click" or "Menu key"; other text means Shift+F10.
    void open(QQuickItem *field, const QString &how)
    {
        // The two keyboard ways send the key to the window, which passes it to the item with
        // focus, so the field needs focus first.
        field->forceActiveFocus();
        // The click lands 20 pixels inside the right edge at half height. For a 280 wide field at
        // x 20 that is 260 in the field and 280 in the window, whose coordinates mouseClick
        // expects.
        if (how == "right click")
            QTest::mouseClick(_window.get(), Qt::RightButton, {},
                              field->mapToScene(QPointF(field->width() - 20, field->height() / 2)).toPoint());
        else if (how == "Menu key")
            QTest::keyClick(_window.get(), Qt::Key_Menu);
        else
            QTest::keyClick(_window.get(), Qt::Key_F10, Qt::ShiftModifier);
        // A timeout here records a failure and returns from this helper alone; the calling test
        // goes on to its next line.
        QTRY_VERIFY_WITH_TIMEOUT(menuOf(field)->property("opened").toBool(), 10000);
    }
    void close(QQuickItem *field)
    {
        // Closes by method rather than by key or click, then waits until the menu is gone, so the
        // next open() cannot mistake this menu for its own.
        QMetaObject::invokeMethod(menuOf(field), "close");
        QTRY_VERIFY_WITH_TIMEOUT(!menuOf(field)->property("visible").toBool(), 10000);
    }

private slots:
    void initTestCase()
    {
        _engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            import Brivane
            Window {
                width: 340
                height: 400
                visible: true
                Column {
                    x: 20
                    y: 20
                    spacing: 10
                    InputField { objectName: "email"; width: 280; label: "邮箱"; icon: "at" }
                    InputField {
                        objectName: "password"
                        width: 280
                        label: "密码"
                        icon: "lock"
                        echoMode: TextInput.Password
                        passwordCharacter: "•"
                    }
                }
            }
        )", QUrl(QStringLiteral("qrc:/text_field_menu.qml")));
        // create() gives null when the QML has an error; the next line then fails with the
        // component's own messages.
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Key events reach a field only through an active window, so activation is requested once
        // the window is exposed.
        _window->requestActivate();
    }

    // Destroys the window while the engine and the application still exist.
    void cleanupTestCase() { _window.reset(); }

    // An empty clipboard text stands for a cleared clipboard. The five rows also spread the three
    // ways of opening the menu over both fields.
    void enabledEntries_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("text, nothing selected, empty clipboard")
            << "email" << "demo@brivane.test" << false << "" << "right click"
            << QStringList{"Cut (off)", "Copy (off)", "Paste (off)", "Select All"};
        // With the whole text selected there is nothing left to select, so Select All is the one
        // entry that is off.
        QTest::newRow("text all selected, text on the clipboard")
            << "email" << "demo@brivane.test" << true << "x" << "Menu key"
            << QStringList{"Cut", "Copy", "Paste", "Select All (off)"};
        QTest::newRow("empty field, text on the clipboard")
            << "email" << "" << false << "x" << "Shift+F10"
            << QStringList{"Cut (off)", "Copy (off)", "Paste", "Select All (off)"};
        // Cut and Copy are absent from a password field's menu, not merely off, so the expected
        // list has two entries even with text selected.
        QTest::newRow("password all selected, empty clipboard")
            << "password" << "hunter22" << true << "" << "right click"
            << QStringList{"Paste (off)", "Select All (off)"};
        QTest::newRow("password, text on the clipboard")
            << "password" << "hunter22" << false << "pw" << "Menu key"
            << QStringList{"Paste", "Select All"};
    }

    void enabledEntries()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, selectAll);
        QFETCH(QString, clipboard);
        QFETCH(QString, how);
        QFETCH(QStringList, expected);

        // The local string named field hides the method, hence the explicit this.
        QQuickItem *input = this->field(field);
        QVERIFY(input);
        input->setProperty("text", text);
        if (clipboard.isEmpty())
            QGuiApplication::clipboard()->clear();
        else
            QGuiApplication::clipboard()->setText(clipboard);
        open(input, how);
        // The selection is set after the menu opened, so focusing or clicking the field cannot
        // undo it. It also means the entries must follow a change made while the menu is up.
        if (selectAll)
            QMetaObject::invokeMethod(input, "selectAll");
        else
            QMetaObject::invokeMethod(input, "deselect");
        // Retries, since the entries may take a turn of the event loop to follow the selection.
        QTRY_COMPARE(entries(), expected);
        close(input);
    }

    // What the entries do: Copy and Cut put the selection on the clipboard,
    // Paste puts the clipboard's text into the field (a password from a
    // password manager), Select All selects. Nothing copies a password, not
    // even its keys.
    void actions()
    {
        QQuickItem *email = field("email");
        email->setProperty("text", "demo@brivane.test");
        // Starts from an empty clipboard, so the text found after Copy can only have come from the
        // field.
        QGuiApplication::clipboard()->clear();
        open(email, "right click");
        QVERIFY(press(entry("Select All")));
        QTRY_COMPARE(email->property("selectedText").toString(), "demo@brivane.test");
        // Waits for the menu to close by itself after the press; otherwise the next open() could
        // pass on the menu still showing.
        QTRY_VERIFY(!menuOf(email)->property("visible").toBool());
        // The selection made by Select All has to survive focusing and reopening, since Copy acts
        // on it.
        open(email, "Menu key");
        QVERIFY(press(entry("Copy")));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "demo@brivane.test");
        open(email, "Menu key");
        QVERIFY(press(entry("Cut")));
        QTRY_COMPARE(email->property("text").toString(), "");
        QCOMPARE(QGuiApplication::clipboard()->text(), "demo@brivane.test");
        QTRY_VERIFY(!menuOf(email)->property("visible").toBool());

        QQuickItem *password = field("password");
        // Emptied first, so that the comparison below shows exactly what Paste inserted.
        password->setProperty("text", "");
        QGuiApplication::clipboard()->setText("correct horse");
        open(password, "right click");
        QVERIFY(press(entry("Paste")));
        QTRY_COMPARE(password->property("text").toString(), "correct horse");
        QTRY_VERIFY(!menuOf(password)->property("visible").toBool());

        password->forceActiveFocus();
        QMetaObject::invokeMethod(password, "selectAll");
        // A marker text: if either copy shortcut worked on the selected password, it would be
        // replaced.
        QGuiApplication::clipboard()->setText("unchanged");
        QTest::keyClick(_window.get(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(_window.get(), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "unchanged");
        // The shortcuts must not have altered the selected password either.
        QCOMPARE(password->property("text").toString(), "correct horse");
    }
};

// The test class has Q_OBJECT in a .cpp file, so its moc output is included below the class.
QTEST_MAIN(TextFieldMenuTest)
#include "tst_text_field_menu.moc"
