// A page's script using the names a classic <script> defines.
/// <reference path="../../orvparlon.globals.d.ts" />

const pageChannel: OrvParlon = new OrvParlon({ send(text: string) { void text; } }, (ready) => {
    const proxy: OrvObject = ready.objects.counter;
    void proxy;
});
const responseType: 10 = OrvParlonMessageTypes.response;
void pageChannel;
void responseType;
const failure: OrvParlonError = new OrvParlonError("Call of counter.add failed: negative", "counter", "add",
                                                    "methodThrew");
const isError: boolean = failure instanceof Error;
void isError;
