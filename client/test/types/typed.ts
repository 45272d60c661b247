// A channel typed by a map of interfaces: members, arguments and property
// types are checked; the channel's internals are not part of its type.
import { OrvParlon, OrvSignal, OrvParlonError } from "../../orvparlon.js";

interface Counter {
    count: number;
    readonly objectName: string;
    add(a: number, b: number): Promise<number>;
    countChanged: OrvSignal<[count: number]>;
    readonly Mode: { readonly Slow: 0; readonly Fast: 1 };
}
interface Objects {
    counter: Counter;
}

export async function typed(): Promise<number> {
    const channel = await OrvParlon.connect<Objects>("ws://127.0.0.1:1/", { onreconnect: (again) => again.objects.counter.count });
    const counter = channel.objects.counter;
    const sum: number = await counter.add(2, 3);
    counter.count = sum;
    counter.countChanged.connect((count) => { const n: number = count; void n; });
    const fast: 1 = counter.Mode.Fast;
    void fast;
    void JSON.stringify(counter.toJSON());

    // @ts-expect-error a misspelt member
    void counter.ad(2, 3);
    // @ts-expect-error a wrong argument
    void counter.add("2", 3);
    // @ts-expect-error a missing argument
    void counter.add(2);
    // @ts-expect-error a string written to a number property
    counter.count = "4";
    // @ts-expect-error a read-only property
    counter.objectName = "x";
    // @ts-expect-error the callback takes the signal's arguments
    counter.countChanged.connect((text: string) => void text);
    // @ts-expect-error an id the map lacks
    void channel.objects.counterr;
    // @ts-expect-error the result is a number
    const text: string = await counter.add(1, 2);
    void text;

    // @ts-expect-error internal
    void channel.execCallbacks;
    // @ts-expect-error internal
    void channel.execId;
    // @ts-expect-error internal
    void channel.handleResponse;
    // @ts-expect-error internal
    void channel.handleSignal;
    // @ts-expect-error internal
    void channel.handlePropertyUpdate;
    // @ts-expect-error internal
    void counter.__propertyCache__;
    // @ts-expect-error internal
    void counter.unwrapOrvObject;

    try {
        await counter.add(1, 1);
    } catch (error) {
        const failure = error as OrvParlonError;
        const reason: "closed" | "timeout" | "dropped" | "destroyed" | "methodThrew" | "unknownObject"
            | "unknownMethod" | "noMatchingOverload" | "badArgument" | "deletionRefused" | "cancelled"
            | "callFailed" = failure.reason;
        void reason;
        // A class at run time: instanceof narrows.
        if (error instanceof OrvParlonError) {
            const method: string = error.method;
            const object: string | undefined = error.object;
            void method;
            void object;
            // @ts-expect-error not one of the reasons
            void (error.reason === "exploded");
        }
    }
    return sum;
}

export async function untyped(): Promise<unknown> {
    const channel = await OrvParlon.connect("ws://127.0.0.1:1/");
    return channel.objects.anything.whatever(1, "two");
}

// A member whose name cannot be a plain member of the proxy.
export function reachHidden(channel: OrvParlon): void {
    const members = OrvParlon.members(channel.objects.counter);
    if (members === undefined)
        return;
    void members.methods["then"](1);
    const count: unknown = members.properties["count"].get();
    members.properties["count"].set(count);
    members.signals["ticked"].connect(() => {});
    // @ts-expect-error members are looked up, not written
    members.methods["then"] = () => {};
}
