/*
 * Builds the small pieces the news windows have in common: a title from a path, a button in a row,
 * an icon for an entry and the thread shortcuts. The functions keep no state of their own. The
 * shortcuts run no command themselves but hand it to the callback they were given.
 */
#include "ui/news/NewsWindowSupport.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "files/UFileSys.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>

#include <functional>

namespace NewsWindowSupport {

// A path with no target name, such as the top of the news, gets the title "News".
QString TitleOf(const QByteArray& path) {
    const QByteArray name = UFileSys::GetPathTargetName(path);
    return name.isEmpty() ? QStringLiteral("News") : MacToQString(name);
}

QPushButton* Button(const QString& text, QHBoxLayout* row) {
    auto* b = new QPushButton(text);
    b->setToolTip(text);
    // Return must not press this button just because it sits in a dialog, and a click must leave
    // the keyboard focus where it was.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    row->addWidget(b);
    return b;
}

bool Connected() {
    return gApp && gApp->IsConnected();
}

QIcon EntryIcon(const QWidget* w, const SNewsCatItm& item) {
    return w->style()->standardIcon(item.IsBundle()     ? QStyle::SP_DirIcon
                                    : item.IsCategory() ? QStyle::SP_FileDialogDetailedView
                                                        : QStyle::SP_FileIcon);
}

// Makes eight shortcuts, each of the four arrows with and without Alt: Ctrl+Alt+Left calls `go`
// with kCmd_ArticleParent and AltModifier. They are children of `owner` and go away with it.
void AddThreadShortcuts(QWidget* owner, Qt::ShortcutContext context,
                        const std::function<void(uint32_t command, Qt::KeyboardModifiers alt)>& go) {
    const struct {
        int key;
        uint32_t command;
    } keys[] = {{Qt::Key_Up, kCmd_ArticlePrev},
                {Qt::Key_Down, kCmd_ArticleNext},
                {Qt::Key_Left, kCmd_ArticleParent},
                {Qt::Key_Right, kCmd_ArticleFirstChild}};
    for (const auto& k : keys) {
        for (const int alt : {0, int(Qt::ALT)}) {
            auto* shortcut = new QShortcut(QKeySequence(int(Qt::CTRL) | alt | k.key), owner);
            shortcut->setContext(context);
            // The callback, command and Alt flag are captured by value, because the table and loop
            // variables are gone by the time a key is pressed.
            QObject::connect(shortcut, &QShortcut::activated, owner, [go, command = k.command, alt] {
                go(command, alt ? Qt::AltModifier : Qt::NoModifier);
            });
        }
    }
}

} // namespace NewsWindowSupport
