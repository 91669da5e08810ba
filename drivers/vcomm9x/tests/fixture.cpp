/*
 * Defines the static lock and list shared by every use of Notices.
 */
#include "driver_fixture.h"

std::mutex Notices::lock;
std::vector<Notices::Notice> Notices::list;
