// The site database of the take command's tests: fixture procedures and the real connection pool, counted.
#pragma once

#include "ado/providers.h"
#include "com/object.h"
#include "idl/qzcommon.h"
#include "testing/database.h"

#include <atomic>

namespace autotest {

// The fixture procedures: usp_test_takes @n rows (Track i, ActID 100 + i, Priority 10 - i, Play_Time
// 2099-01-01 plus i hours, Duration 30 i, Parameters @tag); usp_test_rows, one row per way a row can go;
// usp_test_nopriority, a result without Priority; usp_test_past, one row of 2001.
inline constexpr char16_t kProcedures[] =
    u"INSERT INTO qz_procedures (name, params, body) VALUES "
    u"('usp_test_takes', '@n int, @tag varchar(100) = ''''', "
    u"'WITH RECURSIVE k(i) AS (SELECT 1 WHERE @n > 0 UNION ALL SELECT i + 1 FROM k WHERE i < @n) "
    u"SELECT i AS Track, 100 + i AS ActID, 10 - i AS Priority, "
    u"strftime(''%Y-%m-%d %H:%M:%S'', ''2099-01-01'', ''+'' || i || '' hours'') AS Play_Time, "
    u"30 * i AS Duration, @tag AS Parameters FROM k ORDER BY i'), "
    u"('usp_test_rows', '', "
    u"'SELECT 1 AS Track, 11 AS ActID, 5 AS Priority, ''2099-01-01 00:00:00'' AS Play_Time, 30 AS Duration, ''a'' AS Parameters "
    u"UNION ALL SELECT NULL, 12, 5, ''2099-01-01 00:00:00'', 30, ''null track'' "
    u"UNION ALL SELECT 3, 13, 5, NULL, 30, ''null time'' "
    u"UNION ALL SELECT 4, 14, 5, ''abc'', 30, ''no date'' "
    u"UNION ALL SELECT 5, 15, 5, ''1500-01-01 00:00:00'', 30, ''year 1500'' "
    u"UNION ALL SELECT 6, 16, 5, ''2000-01-01 00:00:00'', 30, ''past'' "
    u"UNION ALL SELECT 7, 17, 5, ''2099-01-01 00:00:00'', 30, ''refused'' "
    u"UNION ALL SELECT 8, 18, 5, ''2099-01-01 00:00:00'', 30, ''throws'' "
    u"UNION ALL SELECT 9, 19, 5, ''2099-01-01 00:00:00'', 30, NULL "
    u"UNION ALL SELECT 10, 20, 5, ''2099-01-01 12:30:00'', 0, ''  last  '''), "
    u"('usp_test_nopriority', '', "
    u"'SELECT 1 AS Track, 11 AS ActID, ''2099-01-01 00:00:00'' AS Play_Time, 30 AS Duration, ''a'' AS Parameters "
    u"UNION ALL SELECT 2, 12, ''2099-01-01 00:00:00'', 30, ''b'''), "
    u"('usp_test_past', '', "
    u"'SELECT 4 AS Track, 44 AS ActID, 1 AS Priority, ''2001-02-03 04:05:06'' AS Play_Time, 30 AS Duration, ''old'' AS Parameters')";

// The real pool, counted: the connections lent and not yet taken back.
class CountingPool : public qz::ComClass<CountingPool, IQZDBConnectionPool> {
 public:
  explicit CountingPool(IQZDBConnectionPool* pool) : pool_(pool) {}
  HRESULT Create(LPCWSTR key) override { return pool_->Create(key); }
  HRESULT Destroy() override { return pool_->Destroy(); }
  HRESULT RequestConnection(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, IUnknown** connection, LONG* id) override {
    const HRESULT hr = pool_->RequestConnection(dsn, user, password, connection, id);
    if (SUCCEEDED(hr)) ++lent, ++requests;
    return hr;
  }
  HRESULT ReleaseConnection(LONG id) override {
    --lent;
    return pool_->ReleaseConnection(id);
  }
  std::atomic<int> lent{0}, requests{0};

 private:
  qz::ComPtr<IQZDBConnectionPool> pool_;
};

}  // namespace autotest
