"""What the benchmarks read from the engine stand-in's trace, in one place.

Kept out of bench/'s top level, where bench/run.sh runs every script."""


def percentile(samples, fraction):
    """The sample at that fraction of the sorted samples (0.99: the 99th percentile)."""
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def message_times(trace):
    """For each message the stand-in sent, by its id: when it was posted, when the platform
    task that delivered it ran, and when the shell's first answer came, in the trace's µs.

    The script sends one message at a time, so the delivery task that follows a `posted`
    line is that message's."""
    posted, task_run, answered = {}, {}, {}
    waiting = None  # the message whose delivery task has not been seen yet
    for line in trace:
        if line["call"] == "posted":
            posted[line["id"]] = line["t_us"]
            waiting = line["id"]
        elif line["call"] == "FlutterEngineRunTask" and line.get("kind") == "send" and waiting is not None:
            task_run[waiting] = line["t_us"]
            waiting = None
        elif line["call"] == "FlutterEngineSendPlatformMessageResponse" and line.get("id") in posted:
            answered.setdefault(line["id"], line["t_us"])
    return posted, task_run, answered
