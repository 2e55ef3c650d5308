// Ties the program (through the stand-in's driver, tests/integration/lib) to the
// bridge: the program's browser-control calls are carried out in Chromium, and what
// the page does is raised in the program.

// The bridge's view of the program, over the stand-in's link.
export class StandInProgram {
  constructor(standin) {
    this.standin = standin;
  }

  async raiseNavigationStarting(uri) {
    const reply = await this.standin.navigationStarting(uri);
    return reply.cancelled === true;
  }

  deliverMessage({ source, text, json }) {
    return this.standin.webMessage(source, text !== undefined ? text : JSON.parse(json));
  }

  setSource(uri) {
    return this.standin.setSource(uri);
  }
}

// Answers the bring-up with success and carries out the calls that concern the
// page. `onCall` sees every program call (for screenshots and logs).
export function serve(standin, bridge, { onCall = () => {}, onError = () => {} } = {}) {
  const complete = (pending) =>
    standin.command("complete", { pending, hr: 0 }).catch(onError);
  standin.follow((e) => {
    if (e.type !== "call") return;
    onCall(e);
    if (e.hr !== 0) return;
    switch (e.method) {
      case "CreateCoreWebView2EnvironmentWithOptions":
      case "CreateCoreWebView2Controller":
        if (e.pending) complete(e.pending);
        break;
      case "AddScriptToExecuteOnDocumentCreated":
        if (e.pending) bridge.addScript(e.args.script).then(() => complete(e.pending), onError);
        break;
      case "Navigate":
        bridge.navigate(e.args.uri);
        break;
      case "PostWebMessageAsString":
        bridge.postToPage(e.args.text);
        break;
      case "put_Bounds": {
        const { left, top, right, bottom } = e.args.bounds;
        bridge.resize(right - left, bottom - top);
        break;
      }
      default:
        break;
    }
  });
}
