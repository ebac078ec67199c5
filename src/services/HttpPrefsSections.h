#pragma once
// The web client's parts of the preferences: the id list section of "Vantrel Prefs" and the "Cookies"
// file, handed to CMyPreferences by the application.

#include "client/Prefs.h"
#include "services/HttpCookies.h"
#include "services/UHttpTransact.h"

class CMyHttpPrefsSections : public CMyPrefsHttpIDSection, public CMyPrefsCookieStore {
public:
    bool ReadData(const uint8_t* data, std::size_t size) override { return fIDList.ReadData(data, size); }
    QByteArray WriteData() override { return fIDList.WriteData(); }
    void ReadHttpCookies(const QString& path) override { UHttpTransact::ReadHttpCookies(path); }
    void WriteHttpCookies(const QString& path) override { UHttpTransact::WriteHttpCookies(path); }
    CHttpIDList& IDList() { return fIDList; }

private:
    CHttpIDList fIDList;
};
