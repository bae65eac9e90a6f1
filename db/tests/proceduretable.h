// The site database's procedures as their callers send them, with the columns (names and types) and rows the
// callers read, for the rows of siterows.h; shared by the tests on every provider. Values are compared as
// display text (dates as ISO text, bits as 0/1); "*" stands for a value the provider chooses.
#pragma once

#include "ado/adoenums.h"
#include "ado/session.h"
#include "base/utf.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::sitedb::testing {

struct ProcedureCase {
  std::u16string text;
  std::vector<std::pair<std::u16string, DataTypeEnum>> columns;
  std::vector<std::vector<std::u16string>> rows;
};

inline const std::vector<std::pair<std::u16string, DataTypeEnum>>& ListingColumns() {
  static const std::vector<std::pair<std::u16string, DataTypeEnum>> columns = {
      {u"instance_id", adInteger},   {u"cache_size", adInteger},     {u"grid_source_id", adInteger},
      {u"channel", adVarWChar},      {u"call_letters", adVarWChar},  {u"source_type", adInteger},
      {u"air_date_time", adDBTimeStamp}, {u"duration", adInteger},   {u"can_expand", adInteger},
      {u"Title_ID", adInteger},      {u"prog_type", adInteger},      {u"file_override", adVarWChar},
      {u"header_text", adVarWChar},  {u"footer_text", adVarWChar},   {u"synopsis", adVarWChar},
      {u"title", adVarWChar},        {u"rating", adVarWChar},        {u"channel_name", adVarWChar},
      {u"logo", adVarWChar}};
  return columns;
}

// Listing rows of scene 20 (cache size 2) in the window 10:30-12:00 of the site rows.
inline std::vector<std::vector<std::u16string>> ListingRows1030() {
  return {
      {u"20", u"2", u"101", u"2", u"WCBS", u"0", u"2024-03-05 10:30:00.000", u"60", u"0", u"12", u"0", u"NULL", u"NULL",
       u"NULL", u"Headlines", u"News", u"TV-G", u"CBS", u"logos/wcbs.png"},
      {u"20", u"2", u"101", u"2", u"WCBS", u"0", u"2024-03-05 11:30:00.000", u"120", u"1", u"13", u"1", u"film.png",
       u"NULL", u"NULL", u"NULL", u"Film", u"PG", u"CBS", u"logos/wcbs.png"},
      {u"20", u"2", u"102", u"4", u"WNBC", u"2", u"2024-03-05 09:00:00.000", u"180", u"1", u"15", u"0", u"NULL", u"NULL",
       u"NULL", u"NULL", u"Marathon", u"TV-14", u"NBC", u"logos/wnbc.png"},
      {u"20", u"2", u"100001", u"", u"", u"0", u"2024-03-05 10:30:00.000", u"90", u"0", u"NULL", u"0", u"NULL", u"Today",
       u"NULL", u"NULL", u"Welcome", u"NULL", u"Messages", u"NULL"},
  };
}

inline std::vector<ProcedureCase> ProcedureCases() {
  const auto listing = ListingColumns();
  return {
      // The storyboard, each row kind as the factories send it.
      {u"usp_nodes_to_memory -5, 1",
       {{u"ActInstanceID", adInteger}, {u"ActID", adInteger}, {u"ActName", adVarWChar}, {u"ActQuery", adVarWChar},
        {u"X1", adInteger}, {u"Y1", adInteger}, {u"X2", adInteger}, {u"Y2", adInteger}},
       {{u"11", u"1300", u"Promo", u"NULL", u"0", u"0", u"720", u"240"},
        {u"10", u"1207", u"Listing", u"usp_scroll_schedule", u"0", u"240", u"720", u"480"}}},
      {u"usp_nodes_to_memory -5, 2",
       {{u"SceneInstanceID", adInteger}, {u"ActInstanceID", adInteger}, {u"ClassID", adGUID},
        {u"SceneName", adVarWChar}, {u"SceneQuery", adVarWChar}, {u"SeqOrder", adInteger}},
       {{u"21", u"10", u"{DABAC008-1998-11D1-B9E5-00805FCD9693}", u"logo", u"q", u"0"},
        {u"20", u"10", u"{DABAC036-1998-11D1-B9E5-00805FCD9693}", u"grid", u"NULL", u"1"}}},
      {u"usp_nodes_to_memory -5, 3",
       {{u"ActorInstanceID", adInteger}, {u"SceneInstanceID", adInteger}, {u"ClassID", adGUID},
        {u"ActorName", adVarWChar}, {u"X1", adInteger}, {u"Y1", adInteger}, {u"X2", adInteger}, {u"Y2", adInteger},
        {u"SeqOrder", adInteger}, {u"ParentActorInstanceID", adInteger}},
       {{u"30", u"20", u"{DABAC01F-1998-11D1-B9E5-00805FCD9693}", u"group", u"0", u"0", u"720", u"40", u"0", u"0"},
        {u"32", u"20", u"NULL", u"text", u"0", u"40", u"720", u"80", u"1", u"0"},
        {u"31", u"20", u"{DABAC005-1998-11D1-B9E5-00805FCD9693}", u"clock", u"600", u"0", u"720", u"40", u"0", u"30"}}},
      {u"usp_nodes_to_memory -5, 4",
       {{u"AttributeID", adInteger}, {u"ActorInstanceID", adInteger}, {u"AttributeName", adVarWChar},
        {u"Value", adVarWChar}},
       {{u"5", u"10", u"background-color", u"0xFF000040"},
        {u"1", u"20", u"scene-type", u"program_listing"},
        {u"2", u"20", u"config-key", u"leg"},
        {u"3", u"21", u"scene-type", u"logo"},
        {u"4", u"31", u"font-size", u"18"}}},
      {u"usp_nodes_to_memory -5, 5",
       {{u"AttributeID", adInteger}, {u"StyleID", adInteger}, {u"AttributeName", adVarWChar}, {u"Value", adVarWChar}},
       {{u"2", u"3", u"color", u"0xFFFFFFFF"}, {u"1", u"7", u"font-face", u"DejaVu Sans"}}},
      // Parent cycles: each node once, the walk ends.
      {u"usp_nodes_to_memory 40, 3",
       {{u"ActorInstanceID", adInteger}, {u"SceneInstanceID", adEmpty}, {u"ClassID", adEmpty},
        {u"ActorName", adVarWChar}, {u"X1", adInteger}, {u"Y1", adInteger}, {u"X2", adInteger}, {u"Y2", adInteger},
        {u"SeqOrder", adInteger}, {u"ParentActorInstanceID", adInteger}},
       {{u"41", u"NULL", u"NULL", u"loop b", u"0", u"0", u"1", u"1", u"0", u"40"},
        {u"40", u"NULL", u"NULL", u"loop a", u"0", u"0", u"1", u"1", u"0", u"41"}}},
      {u"usp_nodes_to_memory 42, 3",
       {{u"ActorInstanceID", adInteger}, {u"SceneInstanceID", adEmpty}, {u"ClassID", adEmpty},
        {u"ActorName", adVarWChar}, {u"X1", adInteger}, {u"Y1", adInteger}, {u"X2", adInteger}, {u"Y2", adInteger},
        {u"SeqOrder", adInteger}, {u"ParentActorInstanceID", adInteger}},
       {{u"42", u"NULL", u"NULL", u"self", u"0", u"0", u"1", u"1", u"0", u"42"}}},
      {u"usp_nodes_to_memory 4711, 2",
       {{u"SceneInstanceID", adInteger}, {u"ActInstanceID", adInteger}, {u"ClassID", adGUID},
        {u"SceneName", adVarWChar}, {u"SceneQuery", adVarWChar}, {u"SeqOrder", adInteger}},
       {}},
      // The screenplay reader's window: start exclusive, end inclusive, by play time and track.
      {u"exec usp_read_screenplay '07/04/2005 18:00:00.000', '07/04/2005 18:10:00.000', 1",
       {{u"Track", adInteger}, {u"ActID", adInteger}, {u"Priority", adInteger}, {u"Play_Time", adDBTimeStamp},
        {u"Duration", adInteger}, {u"Parameters", adVarWChar}, {u"File_Name", adVarWChar}, {u"Edit_ID", adInteger},
        {u"National_Local", adInteger}, {u"Plot_ID", adInteger}, {u"Alternate_ID", adInteger},
        {u"Paging", adBoolean}},
       {{u"1", u"1207", u"0", u"2005-07-04 18:05:00.000", u"0", u"NULL", u"NULL", u"NULL", u"NULL", u"NULL", u"NULL",
         u"0"},
        {u"2", u"1300", u"5", u"2005-07-04 18:05:00.000", u"600", u"exec usp_promo_rows 2", u"f.png", u"2", u"1", u"2",
         u"3", u"1"},
        {u"1", u"1300", u"0", u"2005-07-04 18:10:00.000", u"600", u"NULL", u"NULL", u"4", u"0", u"0", u"0", u"0"}}},
      {u"exec usp_isproxy 1300", {{u"act_id", adInteger}}, {{u"1300"}}},
      {u"exec usp_isproxy 1207", {{u"act_id", adInteger}}, {}},
      // The act on air now on a track.
      {u"usp_get_current_screenplay_act 7", {{u"ActID", adInteger}, {u"Paging", adBoolean}}, {{u"1207", u"1"}}},
      {u"usp_get_current_screenplay_act 8", {{u"ActID", adInteger}, {u"Paging", adBoolean}}, {}},
      // Filler images: 0 takes any height or width.
      {u"exec usp_get_filler_images 0, 0",
       {{u"filename", adVarWChar}, {u"width", adInteger}, {u"height", adInteger}},
       {{u"filler/c.png", u"360", u"40"}, {u"filler/a.png", u"720", u"40"}, {u"filler/b.png", u"720", u"80"}}},
      {u"exec usp_get_filler_images 40, 720",
       {{u"filename", adVarWChar}, {u"width", adInteger}, {u"height", adInteger}},
       {{u"filler/a.png", u"720", u"40"}}},
      {u"Select * from temp_grid_metrics", {{u"metric_name", adVarWChar}, {u"metric_value", adInteger}}, {}},
      {u"exec usp_promo_rows 1",
       {{u"title", adVarWChar}, {u"subtitle", adVarWChar}, {u"air_text", adVarWChar}, {u"image", adVarWChar}},
       {{u"First page", u"Movie night", u"Tonight 8/7c", u"promo/a.png"},
        {u"Second page", u"More", u"Tonight 9/8c", u"promo/b.png"}}},
      // The rotation's fallback: the first listing scene, programs overlapping the window (one ending at its
      // begin and one starting at its end stay out).
      {u"usp_scroll_backup '03/05/2024 10:30', '03/05/2024 12:00', 0", listing, ListingRows1030()},
      {u"usp_scroll_backup '03/05/2024 10:29', '03/05/2024 10:30', 0", listing,
       {{u"20", u"2", u"101", u"2", u"WCBS", u"0", u"2024-03-05 10:00:00.000", u"30", u"0", u"11", u"0", u"NULL",
         u"NULL", u"NULL", u"NULL", u"Early", u"TV-G", u"CBS", u"logos/wcbs.png"},
        {u"20", u"2", u"102", u"4", u"WNBC", u"2", u"2024-03-05 09:00:00.000", u"180", u"1", u"15", u"0", u"NULL",
         u"NULL", u"NULL", u"NULL", u"Marathon", u"TV-14", u"NBC", u"logos/wnbc.png"}}},
      {u"usp_scroll_backup '03/05/2024 14:00', '03/05/2024 15:00', 0", listing, {}},
  };
}

// The receive service's channel query, as it sends it (with its database qualifier), over channels entered
// out of address order: rows come in entry order, the group as text and the port as an integer.
inline constexpr char16_t kReceiveChannelRows[] =
    u"INSERT INTO address_description (ip, port, description) VALUES ('239.1.2.3', 5001, 'listings'); "
    u"INSERT INTO address_description (ip, port, description) VALUES ('239.0.0.9', 5000, NULL); "
    u"INSERT INTO address_description (ip, port, description) VALUES ('239.1.2.3', 5002, 'commands');";
inline ProcedureCase ReceiveChannelsCase() {
  return {u"EXEC now_showing..usp_get_address_descriptions",
          {{u"ip", adVarWChar}, {u"port", adInteger}},
          {{u"239.1.2.3", u"5001"}, {u"239.0.0.9", u"5000"}, {u"239.1.2.3", u"5002"}}};
}

inline void ExpectResult(const ado::ExecResult& r, const ProcedureCase& c) {
  ASSERT_EQ(r.sets.size(), 1u);
  const ado::ResultSet& set = r.sets[0];
  ASSERT_EQ(set.columns.size(), c.columns.size());
  for (size_t i = 0; i < c.columns.size(); ++i) {
    EXPECT_EQ(ToUtf8(set.columns[i].name), ToUtf8(c.columns[i].first)) << "column " << i;
    if (c.columns[i].second != adEmpty) {
      EXPECT_EQ(set.columns[i].type, c.columns[i].second) << ToUtf8(c.columns[i].first);
    }
  }
  ASSERT_EQ(set.rows.size(), c.rows.size());
  for (size_t row = 0; row < c.rows.size(); ++row)
    for (size_t col = 0; col < c.columns.size(); ++col)
      EXPECT_EQ(ToUtf8(set.rows[row][col].ToDisplayText()), ToUtf8(c.rows[row][col]))
          << "row " << row << " column " << ToUtf8(c.columns[col].first);
}

// The rotation of act 1207 (scene 20, a listing, then scene 21, a logo) and act 1300 (scene 21 alone), as the
// grid director calls it: the entry's instance id for each call in turn, and the number of rows it gives.
struct RotationStep {
  std::u16string text;
  int64_t instanceId;
  size_t rows;
};

inline std::vector<RotationStep> RotationSteps() {
  return {
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1", 20, 4},
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 0", 21, 1},
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1300', 0", 21, 1},
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 0", 20, 4},  // wrapped round
      {u"usp_scroll_backup '03/05/2024 10:30', '03/05/2024 12:00', 0", 20, 4},             // keeps no state
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 0", 21, 1},  // no act: the first act's
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', 1", 20, 4},  // reset
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 0", 21, 1},
      {u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1", 20, 4},
      {u"usp_scroll_schedule '03/05/2024 14:00', '03/05/2024 15:00', '1207', 0", 21, 1},  // a logo: one row anyway
      {u"usp_scroll_schedule '03/05/2024 14:00', '03/05/2024 15:00', '1207', 0", 0, 0},  // an empty window
  };
}

// Runs the rotation's calls in turn on one session, checking each call's entry and row count.
inline void ExpectRotation(ado::Session& db) {
  for (const auto& step : RotationSteps()) {
    SCOPED_TRACE(ToUtf8(step.text));
    auto r = db.ExecuteText(step.text);
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_EQ(r.sets[0].columns.size(), ListingColumns().size());
    ASSERT_EQ(r.sets[0].rows.size(), step.rows);
    for (const auto& row : r.sets[0].rows) EXPECT_EQ(row[0].AsInteger(), step.instanceId);
  }
}

// The blob mover's log procedure in both its forms, called by position as the mover calls it: each message
// becomes a row of log_message with what the call gave, the id returned is that row's (the log id of the
// caller's next message), and a message that looks like SQL stays a value.
inline void ExpectLogMessages(ado::Session& db) {
  struct Call {
    std::optional<int32_t> log_id;  // none: the form without a log id and application
    std::u16string message;
    int32_t severity;
    std::u16string application;
  };
  const Call calls[] = {
      {std::nullopt, u"Quillon: moved the image of row 7", 1, u""},
      {std::nullopt, u"x'); DROP TABLE log_message; --", 3, u""},
      {57, u"Quillon: no file for row 8", 2, u"Quillon"},
  };
  std::vector<int64_t> ids;
  for (const Call& c : calls) {
    std::vector<ado::ProcArg> args{{u"RETURN_VALUE", adParamReturnValue, adInteger, 0, ado::DbValue::Null()}};
    if (c.log_id) args.push_back({u"", adParamInput, adInteger, 0, ado::DbValue::Integer(*c.log_id)});
    args.push_back({u"", adParamInput, adVarChar, 4000, ado::DbValue::Text(c.message)});
    args.push_back({u"", adParamInput, adInteger, 0, ado::DbValue::Integer(c.severity)});
    if (c.log_id) args.push_back({u"", adParamInput, adVarChar, 64, ado::DbValue::Text(c.application)});
    db.CallProcedure(u"usp_log_message", args);
    ids.push_back(args[0].value.AsInteger());
  }
  const auto rows = db.ExecuteText(u"SELECT log_message_id, log_id, message, severity, application, logged "
                                   u"FROM log_message ORDER BY log_message_id")
                        .sets.at(0)
                        .rows;
  ASSERT_EQ(rows.size(), std::size(calls));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(ToUtf8(c.message));
    EXPECT_EQ(rows[i][0].AsInteger(), ids[i]);
    EXPECT_EQ(rows[i][1].IsNull(), !c.log_id);
    if (c.log_id) {
      EXPECT_EQ(rows[i][1].AsInteger(), *c.log_id);
    }
    EXPECT_EQ(rows[i][2].AsText(), c.message);
    EXPECT_EQ(rows[i][3].AsInteger(), c.severity);
    EXPECT_EQ(rows[i][4].IsNull(), !c.log_id);
    if (c.log_id) {
      EXPECT_EQ(rows[i][4].AsText(), c.application);
    }
    EXPECT_FALSE(rows[i][5].IsNull());
  }
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
}

}  // namespace qz::sitedb::testing
