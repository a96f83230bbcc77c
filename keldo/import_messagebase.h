#pragma once
// The Import_MessageBase process: a message base record for every JAM base
// found below the message directory that has none yet.

void ImportMessageBase();
