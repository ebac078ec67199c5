#include "features/StandardFeatures.h"

#include "admin/CMyAdmin.h"
#include "client/CMyApplication.h"
#include "files/CMyFiles.h"
#include "news/CMyNews.h"
#include "servers/CMyTracker.h"
#include "services/Banners.h"

#include <memory>

void AddStandardFeatures(CMyApplication& app) {
    // The order is the one the session walks them in, and the reverse of the one they are destroyed in.
    app.AddFeature(std::make_unique<CMyFiles>(app));
    app.AddFeature(std::make_unique<CMyAdmin>(app));
    app.AddFeature(std::make_unique<CMyNews>(app));
    app.AddFeature(std::make_unique<CMyTracker>(app));
    app.AddFeature(std::make_unique<CMyBanners>(app));
}
