// The evening's listing of the grid scene's tests and benchmark: the site database's channels and programs, and
// the rotation item's rows of the window as the schedule procedure gives them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

// The evening scene's settings: four slots of 30 minutes, expanding programs, arrows under D:\Media.
inline std::vector<std::pair<std::u16string, std::u16string>> EveningSettings() {
  return {{u"grd_vw_list_minutes_per_slot", u"30"},
          {u"grd_vw_list_number_timeslots", u"4"},
          {u"grd_vw_list_eve_expand_prog", u"true"},
          {u"grd_fill_blank_space", u"false"},
          {u"umi_locpath", u"D:\\Media"}};
}

// The evening scene's cell templates: node, template type, markup, background colour and width (40 high).
struct EveningTemplate {
  int node;
  const char16_t* type;
  const char16_t* markup;
  const char16_t* colour;
  int width;
};
inline constexpr EveningTemplate kEveningTemplates[] = {
    {101, u"channel_box", u"<field name=channel> <field name=call_letters>", u"0 0 128 255", 120},
    {102, u"grid_program", u"<field name=title>", u"0 96 0 255", 150},
    {103, u"expanded_program", u"<field name=title>", u"96 0 96 255", 600},
    {104, u"message_channel", u"<field name=title>", u"128 64 0 255", 720},
};

// A template's costume: its type and markup in 16-pixel white DejaVu Sans on a solid background.
inline std::map<std::u16string, std::u16string> TemplateCostume(const std::u16string& type, const std::u16string& markup,
                                                                 const std::u16string& colour) {
  return {{u"template-type", type},          {u"text-content", markup},   {u"font-family", u"DejaVu Sans"},
          {u"font-size", u"16"},             {u"color", u"255 255 255 255"}, {u"background-type", u"solid"},
          {u"background-color", colour}};
}

// Six channels over 18:00-20:00 on 2026-03-07 (UTC): programs of 30 and 60 minutes, one program from 17:30 to
// 20:30 that may expand, a message channel, a channel with empty slots and one program over the whole window.
constexpr char16_t kChannels[] =
    u"INSERT INTO grid_channel (grid_source_id, channel, call_letters, source_type, show_order) VALUES "
    u"(2, '2', 'KTWO', 0, 1), (4, '4', 'KFOU', 0, 2), (5, '5', 'KFIV', 0, 3), (100007, '', '', 0, 4), "
    u"(8, '8', 'KATE', 0, 5), (9, '9', 'KNIN', 0, 6)";
constexpr char16_t kPrograms[] =
    u"INSERT INTO grid_program (grid_source_id, air_date_time, duration, can_expand, Title_ID, prog_type, title, "
    u"synopsis) VALUES "
    u"(2, '2026-03-07 18:00:00', 30, 0, 1, 0, 'Evening News', NULL), "
    u"(2, '2026-03-07 18:30:00', 60, 0, 2, 1, 'Big Movie', NULL), "
    u"(2, '2026-03-07 19:30:00', 30, 0, 3, 0, 'Late Talk', NULL), "
    u"(4, '2026-03-07 17:30:00', 180, 1, 4, 0, 'Marathon', NULL), "
    u"(5, '2026-03-07 18:00:00', 60, 0, 5, 0, 'Cooking', NULL), "
    u"(5, '2026-03-07 19:00:00', 60, 0, 6, 0, 'Gardens', NULL), "
    u"(100007, '2026-03-07 18:00:00', 120, 0, 7, 0, 'Notice', 'Storm warning tonight'), "
    u"(8, '2026-03-07 18:30:00', 30, 0, 8, 0, 'Quiz', NULL), "
    u"(9, '2026-03-07 18:00:00', 120, 0, 9, 0, 'Concert', NULL)";
// The rotation item's rows as the schedule procedure gives them for the window.
constexpr char16_t kRows[] =
    u"SELECT 7 AS instance_id, 1 AS cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, "
    u"p.air_date_time, p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, "
    u"p.footer_text, p.synopsis, p.title FROM grid_program p JOIN grid_channel c ON c.grid_source_id = "
    u"p.grid_source_id WHERE p.air_date_time < '2026-03-07 20:00:00' ORDER BY c.show_order, p.air_date_time";

}  // namespace qz::testing
