/*
 * Starts and joins the test service's worker thread.
 */
#include "transvyn/testing/receiveservice.h"

namespace qz::testing {

// worker_ is declared last, so Work() sees initialized members.
TestReceiveService::TestReceiveService() : worker_([this] { Work(); }) {}
TestReceiveService::~TestReceiveService() { Shutdown(); }

}  // namespace qz::testing
