#pragma once
// The PurgeMessageBases process: marks messages deleted by the unknown-user,
// age and count rules of each base record.

void PurgeMessageBases();
