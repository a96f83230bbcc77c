#pragma once
// The MassUpload process: every file in a file base's directory that the
// base does not list yet is added to its lists, with the description from
// its FILE_ID.DIZ when asked for.

void MassUpload();
