// Shared between the server front (fake_cms.cpp) and the site logic.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "fake_cms.h"

namespace vexor::fake {

struct Reply {
  std::string body;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::string> setCookies;
};

// Lower-case hex digits from a random source.
std::string randomHex(std::mt19937_64& random, int digits);
// The "class" list reply of a collection API.
std::string categoryJson(const std::vector<Category>& categories, bool escapeNonAscii);
// Decoded query and form fields of a recorded request, in order.
std::vector<std::pair<std::string, std::string>> decodeFields(const RecordedRequest& request);

// The updates at or before `to` that are their video's latest, those from
// `from` on, newest first: what the station lists for that window.
std::vector<TimelineUpdate> latestUpdates(const StationTimeline& timeline, std::int64_t from,
                                          std::int64_t to);
// Every update in [from, to], oldest first.
std::vector<TimelineUpdate> updatesBetween(const StationTimeline& timeline, std::int64_t from,
                                           std::int64_t to);

struct FakeSite::State {
  std::string baseUrl;  // "http://127.0.0.1:PORT" plus the site prefix
  std::string prefix;   // "" or "/s<k>"
  std::atomic<int> delayMs{0};

  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::string account = "admin";
  std::string password;
  std::vector<Source> sources;
  std::vector<Player> players;
  std::vector<std::string> sql;
  std::vector<Bind> binds;
  std::vector<Category> categories;
  bool escapeCategoryNames = false;
  // The categories of a station of this server by its address; empty for any
  // other address. Called with the site's mutex held.
  std::function<std::vector<Category>(const std::string& url)> stationCategories;
  std::vector<std::string> videosAdded;
  std::map<std::string, std::vector<VideoOutcome>> outcomesByUrl;
  std::map<std::string, CollectionTally> tallyByUrl;
  ApiMode apiMode = ApiMode::Normal;
  int defaultPages = 3;
  std::map<std::string, int> pagesByUrl;
  std::map<std::string, std::string> refusedByUrl;
  std::map<std::string, std::deque<int>> scriptByUrl;
  std::map<std::string, std::vector<int>> pagesAsked;
  struct Timeline {
    StationTimeline stream;
    std::map<int, std::int64_t> collected;  // video: the latest update of it collected
  };
  std::map<std::string, Timeline> timelines;
  // Seconds since the epoch by the server's clock.
  std::function<std::int64_t()> now;
  int syncPages = 3;
  std::map<std::string, int> emptyReplies;
  std::set<std::string> noToken, noConfirmation, rotateOn, echoOn;
  std::map<std::string, std::pair<std::string, bool>> refusals;  // route: message, as JSON
  bool rejectRepeatedSql = false;
  std::set<std::string> sessions, tokens;
  std::vector<RecordedRequest> records;

  // Records the request and answers it; `admin` tells whether the path was
  // under the admin entry script.
  Reply handle(RecordedRequest request, bool admin);

 private:
  Reply route(const RecordedRequest& request, bool admin);
  bool refusedPost(const RecordedRequest& request, Reply& reply);
  Reply adminPage(const RecordedRequest& request, bool post);
  Reply signInPage() const;
  Reply sourceListPage() const;
  Reply playerListPage() const;
  bool switchedOn(const std::set<std::string>& routes, const std::string& route) const;
  bool takeEmptyReply(const std::string& route);
  std::string issueToken();
  bool takeToken(const std::string& token);
  std::string formPage(const std::string& route, const std::string& title,
                       const std::string& fields);
  Reply signIn(const RecordedRequest& request);
  Reply saveSource(const RecordedRequest& request);
  Reply collect(const RecordedRequest& request);
  Reply collectTimeline(const RecordedRequest& request, const std::string& flag, const std::string& url,
                        Timeline& timeline);
  std::string collectionHead(int page, int pages, const std::string& url) const;
  std::string collectionEnd(const std::string& flag, int page, bool last) const;
  // One video's line, counted in the source's tally; `variant` picks the words.
  std::string videoLine(int line, const std::string& name, bool bound, VideoOutcome outcome,
                        std::size_t variant, CollectionTally& tally);
  bool isBound(const std::string& flag, int stationTypeId) const;
  Reply savePlayer(const RecordedRequest& request);
  Reply runSql(const RecordedRequest& request);
  Reply syncPage(const RecordedRequest& request);
  Reply publicApi() const;
};

}  // namespace vexor::fake
