// A double of the program behind the stand-in, for testing the bridge and the
// stand-in application without Wine: it judges navigations as the shell's guard
// does, records what it is told, and can answer page messages as the shell would.
import { EventEmitter } from "node:events";

const idPattern = /^[0-9a-f]{32}$/;

export function firstParty(appURL, address) {
  if (address === appURL) return true;
  return address.startsWith(appURL + "#") && idPattern.test(address.slice(appURL.length + 1));
}

export class ProgramDouble extends EventEmitter {
  constructor(appURL) {
    super();
    this.appURL = appURL;
    this.navigations = [];
    this.messages = [];
    this.sources = [];
  }

  async raiseNavigationStarting(uri) {
    const allowed =
      firstParty(this.appURL, uri) ||
      uri === this.appURL + "check.html" ||
      uri === this.appURL + "account-info.html";
    this.navigations.push({ uri, cancelled: !allowed });
    this.emit("navigation", uri);
    return !allowed;
  }

  async deliverMessage(message) {
    this.messages.push(message);
    this.emit("message", message);
  }

  async setSource(uri) {
    this.sources.push(uri);
  }
}
