// Calls from other processes by the site's accounts and by others (the ids of testing/siteaccounts.h), for the
// tests of methods kept for the site's accounts: the caller a call layer would put on the thread, the callers
// such a method meets, and what it answers one outside the site's accounts.
#pragma once

#include "com/callcontext.h"
#include "framework/qzmessagecodes.h"
#include "testing/itemreader.h"
#include "testing/siteaccounts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qz::testing {

// uid as the caller of a call from another process (its pid 4242), with the primary group SiteRunAs gives it.
inline CallerIdentity SiteCaller(uid_t uid) {
  return {.pid = 4242, .uid = uid, .gid = SiteRunAs(uid).gid, .remote = true};
}

// The callers a method kept for the site's accounts meets: root and the site's accounts are served, the others
// refused.
struct SiteCallerCase {
  const char* who;
  uid_t uid;
  bool site;
};
inline constexpr SiteCallerCase kSiteCallers[] = {
    {"root", 0, true},
    {"the service account", kServiceAccount, true},
    {"the rendering service's account", kRenderingAccount, true},
    {"an operator (a member of the site's group)", kOperator, false},
    {"a local user outside the group", kStranger, false},
};

// What the method answered a caller outside the site's accounts: E_ACCESSDENIED, and on the thread the item
// "Caller not allowed" (kMsgCallerRefused) naming the caller's uid and the method. The item, taken.
inline ItemRecord ExpectCallerRefused(HRESULT hr, uid_t uid, std::u16string_view method) {
  EXPECT_EQ(E_ACCESSDENIED, hr);
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(kMsgCallerRefused, item.code);
  EXPECT_EQ(qz::ToUtf16(std::to_string(uid)), item.Param(u"UID"));
  EXPECT_EQ(method, item.Param(u"Method"));
  return item;
}

}  // namespace qz::testing
