#pragma once
// The PurgeUserBase process: marks deleted the users who have not called
// for the configured number of days, while no node has a user online.

void PurgeUserBase();
