"use strict";
// The demo page: connects to the host that served it and uses its objects
// "sensor" and "demo" through the client library's proxies.
(function () {
    const $ = (id) => document.getElementById(id);
    const status = $("status");

    function setStatus(state, text) {
        status.dataset.state = state;
        status.textContent = text;
    }

    function show(output, value) {
        output.textContent = typeof value === "string" ? value : JSON.stringify(value);
    }

    // The sensor's reading, pushed by the host whenever it changes.
    function useSensor(sensor) {
        const history = [];
        const line = $("history").querySelector("polyline");
        function showReading() {
            const value = sensor.temperature;
            $("temperature").textContent = value.toFixed(2);
            history.push(value);
            if (history.length > 60)
                history.shift();
            line.setAttribute("points", history.map((v, i) => i * (200 / 59) + "," + (40 - (v - 17) * 5)).join(" "));
        }
        showReading();
        sensor.temperatureChanged.connect(showReading);

        $("interval").value = sensor.interval;
        sensor.intervalChanged.connect(() => { $("interval").value = sensor.interval; });
        $("interval-set").addEventListener("click", () => { sensor.interval = Number($("interval").value); });
    }

    function useDemo(demo) {
        // A writable property: the host's title, live on every page.
        const showTitle = () => {
            $("title-view").textContent = demo.title;
            document.title = demo.title;
        };
        showTitle();
        $("title-input").value = demo.title;
        demo.titleChanged.connect(showTitle);
        $("title-set").addEventListener("click", () => { demo.title = $("title-input").value; });

        // An overload standing for a default argument, and overloads the
        // host chooses between by the argument's type.
        $("greet").addEventListener("click", async () => {
            const name = $("greet-name").value;
            show($("greet-result"), name === "" ? await demo["greet()"]() : await demo.greet(name));
        });
        for (const button of document.querySelectorAll("button.describe")) {
            button.addEventListener("click", async () => {
                show($("describe-result"), await demo[button.dataset.method](JSON.parse(button.dataset.value)));
            });
        }

        // A signal with arguments, from this page or any other.
        demo.messagePosted.connect((author, text, number) => {
            const item = document.createElement("li");
            item.textContent = "#" + number + " " + author + ": " + text;
            $("messages").prepend(item);
        });
        $("post").addEventListener("click", () => { demo.post($("author").value, $("message").value); });

        // Each call returns a new object on the host, watched here until the
        // page deletes it.
        $("start-task").addEventListener("click", async () => {
            const steps = Number($("task-steps").value);
            const refusal = $("task-error");
            refusal.textContent = "";
            if (!Number.isInteger(steps) || steps < 1) {
                refusal.textContent = "A task needs a whole number of steps, at least 1.";
                return;
            }
            const task = await demo.startTask($("task-name").value, steps);
            if (task === null) {
                refusal.textContent = "The host refused the task.";
                return;
            }
            addTask(task);
        });

        // Answered when the host's future finishes, a moment later.
        $("slow-sum").addEventListener("click", async () => {
            const result = $("sum-result");
            result.textContent = "waiting…";
            result.dataset.state = "waiting";
            const sum = await demo.slowSum(Number($("sum-a").value), Number($("sum-b").value));
            show(result, sum);
            result.dataset.state = "done";
        });
    }

    function addTask(task) {
        const id = task.__id__;
        const item = document.createElement("li");
        item.dataset.task = id;
        const name = document.createElement("span");
        name.className = "name";
        name.textContent = task.name;
        const bar = document.createElement("progress");
        bar.max = 100;
        const percent = document.createElement("span");
        const pause = document.createElement("button");
        pause.type = "button";
        const restart = document.createElement("button");
        restart.type = "button";
        restart.className = "restart";
        restart.textContent = "restart";
        const remove = document.createElement("button");
        remove.type = "button";
        remove.className = "delete";
        remove.textContent = "delete";
        item.append(name, bar, percent, pause, restart, remove);
        $("tasks").append(item);

        const showProgress = () => {
            bar.value = task.progress;
            percent.textContent = task.progress + "%";
            pause.textContent = task.running ? "pause" : "resume";
            pause.disabled = task.progress >= 100;
            if (task.progress < 100)
                item.classList.remove("completed");
        };
        showProgress();
        task.progressChanged.connect(showProgress);
        task.runningChanged.connect(showProgress);
        task.completed.connect(() => item.classList.add("completed"));
        pause.addEventListener("click", () => { task.running = !task.running; });
        restart.addEventListener("click", () => task.restart());
        remove.addEventListener("click", () => task.deleteLater());
        // Gone on the host: by our delete, or because the host dropped it.
        task.destroyed.connect(() => item.remove());
    }

    // Through a NATS cluster instead: ?nats=ws://server:port[,ws://...]&name=parlon
    // (the host's --nats-name), with the NATS client nats.js (nats.ws's
    // bundle) that the host serves beside this page. One NATS connection,
    // made once; each (re)connect of the channel is a new session on it.
    const query = new URLSearchParams(location.search);
    let natsConnection = null;
    function openNatsSession() {
        if (natsConnection === null) {
            natsConnection = import("./nats.js")
                .then((nats) => nats.connect({ servers: query.get("nats").split(",") }))
                .catch((error) => {
                    natsConnection = null;
                    throw error;
                });
        }
        return natsConnection.then((connection) => natsTransport(connection, query.get("name") || "parlon"));
    }
    const target = query.has("nats") ? openNatsSession
        : (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";

    // After a dropped connection the library connects again and keeps the
    // proxies of sensor and demo, so what is wired up here stays wired.
    OrvParlon.connect(target, {
        reconnect: { initialDelay: 250, maxDelay: 5000 },
        ondisconnect: () => setStatus("closed", "reconnecting…"),
        onreconnect: () => setStatus("open", "connected"),
        onclose: ({ reason }) => setStatus("closed", "disconnected: " + reason),
    }).then((channel) => {
        setStatus("open", "connected");
        useSensor(channel.objects.sensor);
        useDemo(channel.objects.demo);
        document.body.dataset.ready = "true";
    }, (error) => setStatus("closed", error.message));
})();
