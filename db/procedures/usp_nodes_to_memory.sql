-- The storyboard under a starting node, one row kind per call: 1 acts, 2 scenes, 3 actors, 4 attributes of
-- every node under the starting node, 5 style attributes. Rows come by parent, sequence and instance id. The
-- walk visits each (node, scene) pair once, so a cycle of parents in the table ends it.
CREATE PROCEDURE usp_nodes_to_memory
  @StartingNode int,
  @Kind int
AS
IF (@Kind = 1)
WITH RECURSIVE walk (instance_id, scene_id) AS (
  SELECT n.instance_id, NULL FROM storyboard_node n WHERE n.parent_instance_id = @StartingNode
  UNION
  SELECT c.instance_id, NULL FROM walk w JOIN storyboard_node c ON c.parent_instance_id = w.instance_id
)
SELECT n.instance_id AS ActInstanceID, n.act_id AS ActID, n.node_name AS ActName, n.node_query AS ActQuery,
       n.x1 AS X1, n.y1 AS Y1, n.x2 AS X2, n.y2 AS Y2
FROM storyboard_node n
WHERE n.node_kind = 1 AND n.instance_id IN (SELECT instance_id FROM walk)
ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;

IF (@Kind = 2)
WITH RECURSIVE walk (instance_id) AS (
  SELECT n.instance_id FROM storyboard_node n WHERE n.parent_instance_id = @StartingNode
  UNION
  SELECT c.instance_id FROM walk w JOIN storyboard_node c ON c.parent_instance_id = w.instance_id
)
SELECT n.instance_id AS SceneInstanceID, n.parent_instance_id AS ActInstanceID, n.class_id AS ClassID,
       n.node_name AS SceneName, n.node_query AS SceneQuery, n.seq_order AS SeqOrder
FROM storyboard_node n
WHERE n.node_kind = 2 AND n.instance_id IN (SELECT instance_id FROM walk)
ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;

IF (@Kind = 3)
WITH RECURSIVE walk (instance_id, scene_id) AS (
  SELECT n.instance_id, CASE WHEN n.node_kind = 2 THEN n.instance_id END
  FROM storyboard_node n WHERE n.parent_instance_id = @StartingNode
  UNION
  SELECT c.instance_id, CASE WHEN c.node_kind = 2 THEN c.instance_id ELSE w.scene_id END
  FROM walk w JOIN storyboard_node c ON c.parent_instance_id = w.instance_id
),
actor (instance_id, scene_id) AS (
  SELECT instance_id, min(scene_id) FROM walk GROUP BY instance_id
)
SELECT n.instance_id AS ActorInstanceID, a.scene_id AS SceneInstanceID, n.class_id AS ClassID,
       n.node_name AS ActorName, n.x1 AS X1, n.y1 AS Y1, n.x2 AS X2, n.y2 AS Y2, n.seq_order AS SeqOrder,
       CASE WHEN p.node_kind = 3 THEN p.instance_id ELSE 0 END AS ParentActorInstanceID
FROM actor a
JOIN storyboard_node n ON n.instance_id = a.instance_id
LEFT JOIN storyboard_node p ON p.instance_id = n.parent_instance_id
WHERE n.node_kind = 3
ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;

IF (@Kind = 4)
WITH RECURSIVE walk (instance_id) AS (
  SELECT n.instance_id FROM storyboard_node n WHERE n.parent_instance_id = @StartingNode
  UNION
  SELECT c.instance_id FROM walk w JOIN storyboard_node c ON c.parent_instance_id = w.instance_id
)
SELECT a.attribute_id AS AttributeID, a.instance_id AS ActorInstanceID, a.attribute_name AS AttributeName,
       a.value AS Value
FROM storyboard_attribute a
WHERE a.instance_id IN (SELECT instance_id FROM walk)
ORDER BY a.instance_id, a.attribute_id;

IF (@Kind = 5)
SELECT a.attribute_id AS AttributeID, a.style_id AS StyleID, a.attribute_name AS AttributeName, a.value AS Value
FROM storyboard_style_attribute a
ORDER BY a.style_id, a.attribute_id;
