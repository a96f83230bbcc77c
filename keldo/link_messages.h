#pragma once
// The LinkMessages process: rebuilds the reply chains of the echomail and
// newsgroup bases from the MSGID and REPLY CRCs of their messages.

void LinkMessages();
