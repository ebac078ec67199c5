// Opening the file window of a folder of 10,000 entries: from the listing reply to the painted list of a
// file list window, against filling a plain QListView's string model with the same names and painting it.
// Both sides are timed in the same run; the ratio is the figure to watch (goal: at most 2).
#include "files/FileList.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/files/CMyFileWindows.h"
#include "ui/files/CMyQtFilesFrontEnd.h"

#include <QApplication>
#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 10000;

QByteArray Entry(const char* type, uint32_t size, const QByteArray& name) {
    QByteArray e(type, 4);
    e += QByteArray("ttxt", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        e += char(size >> shift);
    e += QByteArray(6, '\0');
    e += char(name.size() >> 8);
    e += char(name.size() & 0xFF);
    return e + name;
}

QByteArray NameOf(int i) {
    return "holiday picture number " + QByteArray::number(i) + (i % 10 == 0 ? "" : ".jpg");
}

// The reply's field block, as the listing task hands it over.
QByteArray Reply() {
    TFieldDataPtr fields(UFieldData::New());
    for (int i = 0; i < kEntries; ++i)
        UFieldData::AddField(fields.get(), Field_FileNameWithInfo,
                             i % 10 == 0 ? Entry("fldr", 12, NameOf(i))
                                         : Entry("JPEG", 1000u + i, NameOf(i)));
    return UFieldData::GetBytes(fields.get());
}

void Paint(QWidget* viewport) {
    viewport->repaint();
    QApplication::processEvents();
}

void BM_FileListWindow(benchmark::State& state) {
    const QByteArray reply = Reply();
    CMyQtFrontEnd ui;
    CMyQtFilesFrontEnd files(ui);
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<CMyFileListModel>(QByteArray());
        auto win = std::make_unique<CMyFileListWin>(files, QByteArray());
        win->resize(620, 600);
        win->show();
        QApplication::processEvents();
        state.ResumeTiming();
        TFieldDataPtr fields(UFieldData::NewFromBytes(reply.constData(), unsigned(reply.size())));
        model->SetContent(ReadFileList(fields.get()));
        win->ShowListing({}, *model);
        Paint(win->View()->viewport());
        state.PauseTiming();
        if (win->View()->model()->rowCount() != kEntries) state.SkipWithError("not every entry is listed");
        win.reset();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FileListWindow)->Unit(benchmark::kMillisecond);

void BM_PlainListView(benchmark::State& state) {
    QStringList names;
    for (int i = 0; i < kEntries; ++i)
        names << QString::fromLatin1(NameOf(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<QListView>();
        auto model = std::make_unique<QStringListModel>();
        view->setModel(model.get());
        view->resize(620, 600);
        view->show();
        QApplication::processEvents();
        state.ResumeTiming();
        model->setStringList(names);
        Paint(view->viewport());
        state.PauseTiming();
        view.reset();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainListView)->Unit(benchmark::kMillisecond);

} // namespace
