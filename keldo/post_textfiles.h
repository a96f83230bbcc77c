#pragma once
// The PostTextFiles process: posts the text files named in its section as
// messages, split into numbered parts when they are too long for one.

void PostTextFiles();
