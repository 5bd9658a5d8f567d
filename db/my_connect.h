#pragma once

#include <mysql.h>

#include "db/wait.h"

namespace qb {

// mysql_real_connect driven through the connector's non-blocking calls, waiting on the socket
// through `wait`. The handle must have MYSQL_OPT_NONBLOCK set. Returns false on failure, with the
// handle's error set as the blocking call would set it. Throws RunStopped when asked to stop; the
// handle is then left cancelled, for the caller to close.
bool connectNonBlocking(MYSQL* m, const char* host, const char* user, const char* password, const char* db,
                        unsigned port, unsigned long flags, WaitPort& wait);

}  // namespace qb
