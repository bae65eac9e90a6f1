-- The readable texts of message codes, per event source, that the OpenView log sink sends with its messages
-- (usp_get_event_msg). msg_code is the low 16 bits of a message code.
CREATE TABLE event_msg (
  event_source  VARCHAR(64)  NOT NULL,
  msg_code      INT          NOT NULL,
  msg_text      VARCHAR(128) NOT NULL,
  PRIMARY KEY (event_source, msg_code)
);
