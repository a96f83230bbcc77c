#pragma once
// The PackUserBase process: removes the users marked deleted from
// users.dat and, for them, the lastread and scan records of every base,
// their private messages, draft files and twit file. The remaining users
// keep their permanent numbers.

void PackUserBase();
