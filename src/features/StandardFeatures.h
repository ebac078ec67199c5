#pragma once
// The features every program of ours runs with: the file area, administration, news, the servers and
// banners. The programs' start-up (and the tests' fixtures) registers them with the session this way;
// the session itself never creates a feature.

class CMyApplication;

void AddStandardFeatures(CMyApplication& app);
