// The terminal client's `server-info`: the server's name, address and version, and the current banner
// (its kind, size, link and alternate text) as the windowed program's server information window shows
// them.
#include "base/FourCC.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "services/Banners.h"

namespace {

class CliBannerFrontEnd : public CMyBannerFrontEnd {
public:
    CliContext* ctx = nullptr;
    bool ShowServerInfo(const SMyServerDetails& info) override {
        if (!ctx) return false;
        ctx->Out(QStringLiteral("Banner\t%1\t%2 bytes")
                     .arg(CliCommandLine::OneLine(
                         QString::fromLatin1(FourCC::FromU32(info.banner.kind).ToByteArray())))
                     .arg(info.banner.data.size()));
        if (!info.banner.link.isEmpty())
            ctx->Out(QStringLiteral("Link\t") +
                     CliCommandLine::OneLine(QString::fromLatin1(info.banner.link)));
        if (!info.banner.secondText.isEmpty())
            ctx->Out(QStringLiteral("Text\t") +
                     CliCommandLine::OneLine(MacToQString(info.banner.secondText)));
        return true;
    }
    void LaunchUrl(const QByteArray& url) override {
        if (ctx)
            ctx->Out(QStringLiteral("Open in a browser: ") +
                     CliCommandLine::OneLine(QString::fromLatin1(url)));
    }
    // The server information command asks the banner service itself whether a banner is there; nothing
    // shows the current banner in the terminal.
    void CurrentBannerChanged(bool present) override { (void)present; }
};

void ServerInfo(CliContext& ctx, const QStringList&) {
    static CliBannerFrontEnd fe;
    fe.ctx = &ctx;
    CMyApplication& app = ctx.App();
    if (!app.IsConnected()) {
        ctx.Failed(QStringLiteral("Not connected."));
        return;
    }
    app.Banners().SetFrontEnd(&fe);
    const SMyAddress& address = app.GetServerAddress();
    ctx.Out(QStringLiteral("Name\t") + CliCommandLine::OneLine(MacToQString(app.GetServerName())));
    ctx.Out(QStringLiteral("Address\t%1:%2").arg(QString::fromLatin1(address.text)).arg(address.port));
    ctx.Out(QStringLiteral("Version\t%1").arg(app.GetServerVersion()));
    if (!app.Banners().Current().IsPresent())
        ctx.Out(QStringLiteral("Banner\tnone"));
    else
        app.Banners().DoShowServerInfo();
    ctx.Done();
}

const CliCommandRegistrar kBannerCommands(
    36, QStringLiteral("Server"),
    {
        {QStringLiteral("server-info"), QStringLiteral("server-info"),
         QStringLiteral("the server's name, address, version and banner"), 0, 0, false, &ServerInfo},
    });

} // namespace
