// The act's scenario as storyboard rows: act 60 (instance 600) at the stage's corner, 320 x 240, its costume's
// background 20 42 110, with two scenes of real actors:
//   scene 1 (610): a group (10, 10)-(310, 110) holding two texts, and the 64 x 40 logo "logo.png" centred in
//                  (230, 150)-(310, 230), so drawn at (238, 170)-(302, 210);
//   scene 2 (620): a background painter (20, 60)-(300, 180) in 200 120 0 under a centred text.
// The playback test plays it; the act benchmark builds it through the factories and, as its peer, creates the
// same actors by class under one scene.
#pragma once

#include "base/utf.h"
#include "com/guid.h"
#include "idl/halvora.h"

#include <string>
#include <utility>
#include <vector>

namespace qz::testing::scenario {

using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;

struct ActorRow {
  LONG node;
  LONG scene;
  LONG parent;  // the group holding it; 0: placed in the scene
  CLSID clsid;
  const char16_t* name;
  RECT rect;
  LONG order;
  Attributes costume;
};

inline Attributes Text(const char16_t* content, const char16_t* size, Attributes more = {}) {
  Attributes text = {{u"text-content", content}, {u"font-family", u"DejaVu Sans"}, {u"font-size", size},
                     {u"color", u"255 255 255"},  {u"text-singleline", u"true"},   {u"text-vertalign", u"middle"}};
  text.insert(text.end(), more.begin(), more.end());
  return text;
}

inline std::vector<ActorRow> ActorRows() {
  return {
      {611, 610, 0, CLSID_QZAGroup, u"Group", {10, 10, 310, 110}, 0, {{u"padding-width", u"0"}}},
      {612, 610, 611, CLSID_QZAText, u"Title", {0, 0, 300, 50}, 0, Text(u"Evening News", u"30")},
      {613, 610, 611, CLSID_QZAText, u"Time", {0, 50, 300, 100}, 1, Text(u"7:00", u"24")},
      {614, 610, 0, CLSID_QZABitmap, u"Logo", {230, 150, 310, 230}, 1,
       {{u"bitmap-image", u"logo.png"}, {u"bitmap-align", u"center"}, {u"bitmap-vertalign", u"middle"}}},
      // The painter measures the same text as the text actor over it.
      {621, 620, 0, CLSID_QZABackgroundPainter, u"Box", {20, 60, 300, 180}, 0,
       Text(u"Weather", u"34",
            {{u"text-align", u"center"}, {u"background-type", u"solid"}, {u"background-color", u"200 120 0"}})},
      {622, 620, 0, CLSID_QZAText, u"Forecast", {20, 60, 300, 180}, 1,
       Text(u"Weather", u"34", {{u"text-align", u"center"}})},
  };
}

// The rows as SQL over the storyboard tables, under starting node -5; the scenes name sceneClass.
inline std::vector<std::u16string> Sql(const CLSID& sceneClass) {
  auto number = [](int64_t v) { return qz::ToUtf16(std::to_string(v)); };
  const std::u16string scene = qz::GuidToString(sceneClass);
  std::vector<std::u16string> sql = {
      u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, x1, y1, x2, y2) "
      u"VALUES (600, -5, 1, 60, 'Scenario', 0, 0, 320, 240)",
      u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name, seq_order) "
      u"VALUES (610, 600, 2, '" + scene + u"', 'Listing', 0), (620, 600, 2, '" + scene + u"', 'Weather', 1)",
      u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES "
      u"(6000, 600, 'background-color', '20 42 110')",
  };
  LONG attribute = 6001;
  for (const ActorRow& row : ActorRows()) {
    sql.push_back(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name, "
                  u"x1, y1, x2, y2, seq_order) VALUES (" + number(row.node) + u", " +
                  number(row.parent ? row.parent : row.scene) + u", 3, '" + qz::GuidToString(row.clsid) + u"', '" +
                  row.name + u"', " + number(row.rect.left) + u", " + number(row.rect.top) + u", " +
                  number(row.rect.right) + u", " + number(row.rect.bottom) + u", " + number(row.order) + u")");
    std::u16string values;
    for (const auto& [name, value] : row.costume) {
      if (!values.empty()) values += u", ";
      values += u"(" + number(attribute++) + u", " + number(row.node) + u", '" + name + u"', '" + value + u"')";
    }
    sql.push_back(u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES " +
                  values);
  }
  return sql;
}

}  // namespace qz::testing::scenario
