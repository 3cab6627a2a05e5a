// The page writes the back end's names again in its own tables: the command
// names, the shell's event names, the host commands it calls and the product
// name. The build writes the back end's tables to generated/contract.json
// (tools/write-contract.cpp), beside kavo-cmd; a name added or renamed on one
// side only fails here instead of as a "not found" in the running program.
import { describe, expect, it } from "vitest";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { PRODUCT_NAME, type CommandName } from ".";
import { HostEvents } from "../host";
import { kavoCmd, missing } from "../test/builtBackEnd";

interface Contract {
  productName: string;
  commands: string[];
  events: string[];
  hostCommands: string[];
}

// Every name of the page's command map, once: the type checker refuses a
// name the map lacks here, and a name of the map left out.
const pageCommands: Record<CommandName, null> = {
  get_app_paths: null,
  config_get: null,
  config_set: null,
  image_probe: null,
  save_result: null,
  clipboard_save_image: null,
  clear_cache: null,
  open_in_explorer: null,
  path_exists: null,
  engine_list: null,
  engine_list_models: null,
  engine_list_gpus: null,
  engine_run: null,
  engine_cancel: null,
  system_self_check: null,
};

// The host commands the page calls, as written in its sources.
function pageHostCommands(): string[] {
  const src = join(__dirname, "..");
  const files = readdirSync(src, { recursive: true, encoding: "utf8" }).filter(
    (f) => /\.(ts|vue)$/.test(f) && !f.endsWith(".test.ts"),
  );
  const found = files.flatMap((f) => readFileSync(join(src, f), "utf8").match(/(?<=")plugin:[\w-]+\|[\w-]+(?=")/g) ?? []);
  return [...new Set(found)].sort();
}

const sorted = (names: Iterable<string>) => [...names].sort();

describe("the names the page shares with the back end", () => {
  const file = join(dirname(kavoCmd), "generated", "contract.json");
  const contract = () => {
    expect(existsSync(file), missing(file)).toBe(true);
    return JSON.parse(readFileSync(file, "utf8")) as Contract;
  };

  it("the command map names the back end's commands, no more, no fewer", () => {
    expect(sorted(Object.keys(pageCommands))).toEqual(sorted(contract().commands));
  });

  it("the page listens to the events the shell sends, by the same names", () => {
    expect(sorted(Object.values(HostEvents))).toEqual(sorted(contract().events));
  });

  it("every host command the page calls is one the host allows", () => {
    const called = pageHostCommands();
    expect(called.length).toBeGreaterThan(0);
    expect(called.filter((name) => !contract().hostCommands.includes(name))).toEqual([]);
  });

  it("the page's product name is the project's", () => {
    expect(PRODUCT_NAME).toBe(contract().productName);
  });
});
