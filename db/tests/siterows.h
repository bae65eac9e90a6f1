// A small site, as rows, for the tests of the site database's procedures on every provider: a storyboard
// under starting node -5 (two acts, scenes, a group actor, costume and style attributes) with two parent
// cycles outside it, a screenplay, a listing of three channels around a 10:30-12:00 window, filler images,
// the rotation of two grid acts and a promotion. The texts are plain INSERTs that SQLite and PostgreSQL both
// take; `now` (ISO text, UTC) places the screenplay rows that are on air.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace qz::sitedb::testing {

inline std::string SiteRows(const std::string& minuteAgo, const std::string& twoHoursAgo,
                            const std::string& inAnHour) {
  return R"SQL(
INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, class_id, node_query,
                             x1, y1, x2, y2, seq_order) VALUES
  (-5, NULL, 0, NULL, 'site', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (10, -5, 1, 1207, 'Listing', NULL, 'usp_scroll_schedule', 0, 240, 720, 480, 1),
  (11, -5, 1, 1300, 'Promo', NULL, NULL, 0, 0, 720, 240, 0),
  (20, 10, 2, NULL, 'grid', '{DABAC036-1998-11D1-B9E5-00805FCD9693}', NULL, NULL, NULL, NULL, NULL, 1),
  (21, 10, 2, NULL, 'logo', '{DABAC008-1998-11D1-B9E5-00805FCD9693}', 'q', NULL, NULL, NULL, NULL, 0),
  (30, 20, 3, NULL, 'group', '{DABAC01F-1998-11D1-B9E5-00805FCD9693}', NULL, 0, 0, 720, 40, 0),
  (31, 30, 3, NULL, 'clock', '{DABAC005-1998-11D1-B9E5-00805FCD9693}', NULL, 600, 0, 720, 40, 0),
  (32, 20, 3, NULL, 'text', NULL, NULL, 0, 40, 720, 80, 1),
  (40, 41, 3, NULL, 'loop a', NULL, NULL, 0, 0, 1, 1, 0),
  (41, 40, 3, NULL, 'loop b', NULL, NULL, 0, 0, 1, 1, 0),
  (42, 42, 3, NULL, 'self', NULL, NULL, 0, 0, 1, 1, 0);
INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES
  (1, 20, 'scene-type', 'program_listing'),
  (2, 20, 'config-key', 'leg'),
  (3, 21, 'scene-type', 'logo'),
  (4, 31, 'font-size', '18'),
  (5, 10, 'background-color', '0xFF000040'),
  (6, 40, 'outside', 'x');
INSERT INTO storyboard_style_attribute (attribute_id, style_id, attribute_name, value) VALUES
  (1, 7, 'font-face', 'DejaVu Sans'),
  (2, 3, 'color', '0xFFFFFFFF');
INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, File_Name, Edit_ID,
                        National_Local, Plot_ID, Alternate_ID, Paging) VALUES
  (1, 1300, 0, '2005-07-04 18:00:00.000', 600, 'exec usp_promo_rows 1', NULL, 1, 0, 0, 0, FALSE),
  (2, 1300, 5, '2005-07-04 18:05:00.000', 600, 'exec usp_promo_rows 2', 'f.png', 2, 1, 2, 3, TRUE),
  (1, 1207, 0, '2005-07-04 18:05:00.000', 0, NULL, NULL, NULL, NULL, NULL, NULL, FALSE),
  (1, 1300, 0, '2005-07-04 18:10:00.000', 600, NULL, NULL, 4, 0, 0, 0, FALSE),
  (1, 1300, 0, '2005-07-04 18:10:00.001', 600, NULL, NULL, 5, 0, 0, 0, FALSE),
  (7, 1300, 0, ')SQL" + twoHoursAgo + R"SQL(', 30, NULL, NULL, NULL, NULL, NULL, NULL, FALSE),
  (7, 1207, 0, ')SQL" + minuteAgo + R"SQL(', 108000, NULL, NULL, NULL, NULL, NULL, NULL, TRUE),
  (7, 1300, 0, ')SQL" + inAnHour + R"SQL(', 0, NULL, NULL, NULL, NULL, NULL, NULL, FALSE),
  (8, 1300, 0, ')SQL" + twoHoursAgo + R"SQL(', 30, NULL, NULL, NULL, NULL, NULL, NULL, FALSE);
INSERT INTO proxy_act (act_id) VALUES (1300);
INSERT INTO grid_channel (grid_source_id, channel, call_letters, channel_name, source_type, logo, show_order) VALUES
  (102, '4', 'WNBC', 'NBC', 2, 'logos/wnbc.png', 2),
  (101, '2', 'WCBS', 'CBS', 0, 'logos/wcbs.png', 1),
  (100001, '', '', 'Messages', 0, NULL, 3);
INSERT INTO grid_program (program_id, grid_source_id, air_date_time, duration, can_expand, Title_ID, prog_type,
                          title, rating, file_override, header_text, footer_text, synopsis) VALUES
  (1, 101, '2024-03-05 10:00:00.000', 30, 0, 11, 0, 'Early', 'TV-G', NULL, NULL, NULL, NULL),
  (2, 101, '2024-03-05 10:30:00.000', 60, 0, 12, 0, 'News', 'TV-G', NULL, NULL, NULL, 'Headlines'),
  (3, 101, '2024-03-05 11:30:00.000', 120, 1, 13, 1, 'Film', 'PG', 'film.png', NULL, NULL, NULL),
  (4, 101, '2024-03-05 12:00:00.000', 30, 0, 14, 0, 'Late', 'TV-G', NULL, NULL, NULL, NULL),
  (5, 102, '2024-03-05 09:00:00.000', 180, 1, 15, 0, 'Marathon', 'TV-14', NULL, NULL, NULL, NULL),
  (6, 100001, '2024-03-05 10:30:00.000', 90, 0, NULL, 0, 'Welcome', NULL, NULL, 'Today', NULL, NULL);
INSERT INTO grid_filler_image (filename, width, height) VALUES
  ('filler/a.png', 720, 40), ('filler/b.png', 720, 80), ('filler/c.png', 360, 40);
INSERT INTO grid_rotation (rotation_id, act_id, seq_order, instance_id, cache_size) VALUES
  (1, 1207, 0, 20, 2), (2, 1207, 1, 21, 1), (3, 1300, 0, 21, 3);
INSERT INTO promo (promo_id, seq_order, title, subtitle, air_text, image) VALUES
  (1, 1, 'Second page', 'More', 'Tonight 9/8c', 'promo/b.png'),
  (1, 0, 'First page', 'Movie night', 'Tonight 8/7c', 'promo/a.png'),
  (2, 0, 'Other promo', NULL, NULL, NULL);
)SQL";
}

// A time as the rows' ISO text in UTC.
inline std::string IsoUtc(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000", &tm);
  return text;
}

// The site's rows placed around now: the times a minute ago, two hours ago and an hour ahead.
inline std::string SiteRowsAround(std::chrono::system_clock::time_point now) {
  return SiteRows(IsoUtc(now - std::chrono::minutes(1)), IsoUtc(now - std::chrono::hours(2)),
                  IsoUtc(now + std::chrono::hours(1)));
}

}  // namespace qz::sitedb::testing
